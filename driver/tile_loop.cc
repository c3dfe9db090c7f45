#include "driver/tile_loop.h"

#include <sched.h>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "dxt/compress_hints.h"
#include "fileio/fileio.h"
#include "support/phase_clock.h"
#include "support/terminal.h"

namespace {

constexpr int32_t kBytesPerPixel = 3;

// Names are the base name plus the column and row digits run together, so column
// 1 row 12 and column 11 row 2 share one file; the later tile replaces the other.
bool TileNamesCoincide(int32_t columns, int32_t rows) {
  std::unordered_set<std::string> seen;
  for (int32_t row = 0; row < rows; row++) {
    for (int32_t column = 0; column < columns; column++) {
      if (!seen.insert(std::to_string(column) + std::to_string(row)).second) return true;
    }
  }
  return false;
}

void WarnAboutGrid(const TileGrid& grid) {
  if (!IsPowerOfTwo(grid.tileWidth) || !IsPowerOfTwo(grid.tileHeight)) {
    fprintf(stderr,
            "warning: %dx%d tiles are not powers of two; compressed tile files hold no levels\n",
            grid.tileWidth, grid.tileHeight);
  }
  if (TileNamesCoincide(grid.columns, grid.rows)) {
    fprintf(stderr,
            "warning: tile names coincide beyond ten columns or rows; later tiles replace earlier "
            "ones\n");
  }
}

// Runs the compressor for one file with the given context receiving its pieces.
// The levels the context drops are left uncomputed.
int32_t CompressInto(TileFileKind kind, TileWriteContext* context, const uint8_t* pixels,
                     int32_t tileWidth, int32_t tileHeight, int32_t rowPitch) {
  const CompressorSettings settings = TileCompressorSettings(kind, context);
  SetCompressorSkippedLevels(context->skipHeader ? context->dropLevels : 0);
  return CompressTexture(pixels, tileWidth, tileHeight, rowPitch, &settings, kBytesPerPixel,
                         nullptr, nullptr);
}

// Creates name, prints its level count, writes its header, lets makeLevels(context)
// deliver the levels through the context and return the compressor's result,
// then ends the line and closes the file. Returns 1 when the file was written whole.
template <class MakeLevels>
int WriteTileFileWith(TileFileKind kind, const std::string& name, int32_t tileWidth,
                      int32_t tileHeight, int32_t levelCount, int32_t dropLevels,
                      const MakeLevels& makeLevels) {
  FILE* stream = OpenFileByMode(name.c_str(), WriteBinary);
  if (!stream) {
    printf("ERROR: cannot write %s\n", name.c_str());
    return 0;
  }
  printf("%d: ", levelCount);
  TileWriteContext context = {};
  context.stream = stream;
  context.calls = 0;
  context.skipHeader = 1;
  context.levels = levelCount;
  context.dropLevels = dropLevels;
  const int format = kind == TileFileKind::Plain ? kTileFormatPlain : kTileFormatCompressed;
  const int headerWritten =
      WriteTileHeader(stream, format, tileWidth, tileHeight, levelCount, dropLevels);
  const int32_t result = makeLevels(&context);
  printf("\n");
  const int closed = CloseFile(stream);

  // A compressed tile whose sides are not powers of two is refused by design and
  // keeps only its header; any other refusal would leave a file without its levels.
  const bool refused = result < 0 && !(kind == TileFileKind::Compressed && result == -3);
  if (!headerWritten || context.writeFailed || !closed || refused) {
    printf("ERROR: cannot write %s\n", name.c_str());
    return 0;
  }
  return 1;
}

struct TileFileJob {
  TileFileKind kind;
  std::string name;
  const uint8_t* pixels;  // the tile's top-left pixel in the picture
  int32_t column;
  int32_t row;
  int32_t dropLevels;
};

// Every file of a run in the order they are written: per tile plain, then compressed.
struct TileJobs {
  TileGrid grid;
  int32_t rowPitch;
  PictureRowsWait waitForRows;
  std::vector<TileFileJob> files;
};

// Every second file of a run, the compressed one of each tile, is compressed on
// a recording thread into memory while the writer compresses and writes the
// file before it; the writer then writes the recording. The recording thread
// starts the next compressed file once the writer has taken the previous one,
// so two compressor calls run at a time and at most two recordings exist. The
// files still come out one after the other, each whole before the next is
// created.
void WaitForTileRows(const TileJobs& jobs, const TileFileJob& job) {
  if (jobs.waitForRows) jobs.waitForRows((job.row + 1) * jobs.grid.tileHeight);
}

bool IsRecorded(size_t index) {
  return index % 2 == 1;
}

struct RecordedTileFile {
  bool ready = false;
  TileRecording recording = {};
  int32_t result = 0;  // of CompressTexture
};

struct TilePipeline {
  const TileJobs* jobs = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  size_t taken = 0;           // recorded files the writer has taken
  RecordedTileFile slots[2];  // recorded file r (file 2r + 1) in slots[r % 2]
};

void RecordTileFiles(TilePipeline* pipeline) {
  const TileJobs& jobs = *pipeline->jobs;
  for (size_t index = 1, recorded = 0; index < jobs.files.size(); index += 2, recorded++) {
    {
      std::unique_lock<std::mutex> hold(pipeline->lock);
      pipeline->changed.wait(hold, [&] { return recorded <= pipeline->taken; });
    }
    const TileFileJob& job = jobs.files[index];
    WaitForTileRows(jobs, job);
    RecordedTileFile& file = pipeline->slots[recorded % 2];
    file.recording.lost = false;
    file.recording.pieces.clear();
    TileWriteContext context = {};
    context.skipHeader = 1;
    context.levels = jobs.grid.levelCount;
    context.dropLevels = job.dropLevels;
    context.recording = &file.recording;
    file.result = CompressInto(job.kind, &context, job.pixels, jobs.grid.tileWidth,
                               jobs.grid.tileHeight, jobs.rowPitch);
    {
      std::lock_guard<std::mutex> hold(pipeline->lock);
      file.ready = true;
    }
    pipeline->changed.notify_all();
  }
}

// Waits, with standard output released, for the recording of file index, and
// lets the recording thread go on to the next one.
RecordedTileFile& TakeRecording(TilePipeline* pipeline, size_t index) {
  RecordedTileFile& file = pipeline->slots[(index / 2) % 2];
  funlockfile(stdout);
  {
    std::unique_lock<std::mutex> hold(pipeline->lock);
    pipeline->changed.wait(hold, [&] { return file.ready; });
    file.ready = false;
    pipeline->taken++;
  }
  pipeline->changed.notify_all();
  flockfile(stdout);
  return file;
}

int AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace

bool TileGridFits(int32_t width, int32_t height, int32_t columns, int32_t rows) {
  return columns != 0 && rows != 0 && width / columns != 0 && height / rows != 0;
}

TileGrid ComputeTileGrid(int32_t width, int32_t height, int32_t columns, int32_t rows) {
  TileGrid grid;
  grid.tileWidth = width / columns;
  grid.tileHeight = height / rows;
  grid.rows = height / grid.tileHeight;
  grid.columns = width / grid.tileWidth;
  grid.printedTotal =
      static_cast<int32_t>(static_cast<int64_t>(height) * grid.columns / grid.tileHeight);
  grid.levelCount = LevelCount(grid.tileWidth > grid.tileHeight ? grid.tileWidth : grid.tileHeight);
  return grid;
}

int32_t LevelCount(int32_t largerSide) {
  int32_t levels = 1;
  for (int32_t side = largerSide; side > 1; side >>= 1) levels++;
  return levels;
}

int32_t DropLevels(int32_t row, int32_t lastRow) {
  if (row == 0) return 1;
  return row == lastRow ? 2 : 0;
}

bool IsPowerOfTwo(int32_t side) {
  return side > 0 && (side & (side - 1)) == 0;
}

std::string TileFileName(const std::string& baseName, int32_t column, int32_t row,
                         TileFileKind kind) {
  return baseName + std::to_string(column) + std::to_string(row) +
         (kind == TileFileKind::Plain ? ".tmt" : "c.tmt");
}

CompressorSettings TileCompressorSettings(TileFileKind kind, TileWriteContext* context) {
  CompressorSettings settings;
  // Fields, padding and the unused filter tables not set below stay zero.
  memset(&settings, 0, sizeof settings);
  settings.rescale_x = 1.0f;
  settings.rescale_y = 1.0f;
  settings.mip_map_type = 30;
  settings.mip_filter_type = 2;
  settings.binary_alpha_threshold = 128;
  settings.filter_gamma = 2.2f;
  settings.filter_blur = 1.0f;
  settings.filter_width = 10.0f;
  settings.texture_format = kind == TileFileKind::Plain ? kTextureFormatRgb24 : kTextureFormatDxt1;
  settings.b_swap_rgb = kind == TileFileKind::Plain ? 0 : 1;
  settings.user_data = context;
  return settings;
}

int WriteTileFile(TileFileKind kind, const std::string& name, const uint8_t* pixels,
                  int32_t tileWidth, int32_t tileHeight, int32_t rowPitch, int32_t levelCount,
                  int32_t dropLevels) {
  return WriteTileFileWith(
      kind, name, tileWidth, tileHeight, levelCount, dropLevels, [&](TileWriteContext* context) {
        return CompressInto(kind, context, pixels, tileWidth, tileHeight, rowPitch);
      });
}

int32_t WriteTiles(const PhotoImage& picture, int32_t columns, int32_t rows,
                   const std::string& baseName, PictureRowsWait waitForRows) {
  if (!TileGridFits(picture.width, picture.height, columns, rows)) return 0;
  const TileGrid grid = ComputeTileGrid(picture.width, picture.height, columns, rows);
  printf("tiling=(%dx%d)\n", grid.tileWidth, grid.tileHeight);
  if (grid.rows <= 0 || grid.columns <= 0) return 0;
  WarnAboutGrid(grid);
  ProgressTiles(int64_t{grid.rows} * grid.columns);

  TileJobs jobs;
  jobs.grid = grid;
  jobs.rowPitch = picture.width * kBytesPerPixel;
  jobs.waitForRows = waitForRows;
  const int32_t lastRow = grid.rows - 1;
  for (int32_t row = 0; row < grid.rows; row++) {
    for (int32_t column = 0; column < grid.columns; column++) {
      const uint8_t* tile = picture.pixels +
                            static_cast<ptrdiff_t>(row) * grid.tileHeight * jobs.rowPitch +
                            static_cast<ptrdiff_t>(column) * grid.tileWidth * kBytesPerPixel;
      for (TileFileKind kind : {TileFileKind::Plain, TileFileKind::Compressed}) {
        jobs.files.push_back({kind, TileFileName(baseName, column, row, kind), tile, column, row,
                              DropLevels(row, lastRow)});
      }
    }
  }

  TilePipeline pipeline;
  pipeline.jobs = &jobs;
  std::thread recorder;
  if (AvailableCpus() > 1 && jobs.files.size() > 1) {
    try {
      recorder = std::thread(RecordTileFiles, &pipeline);
    } catch (const std::system_error&) {
      // No second thread: every file is compressed as it is written.
    }
  }
  const bool overlapped = recorder.joinable();
  // The recording thread prints only the compressor's message when it runs out
  // of memory, just before it ends the process. Holding standard output except
  // while waiting for a recording puts that message exactly where it would come
  // without the overlap: after the "%d: " of the file being compressed.
  if (overlapped) flockfile(stdout);
  int32_t counter = 0;
  int32_t notWritten = 0;
  for (size_t index = 0; index < jobs.files.size(); index++) {
    const TileFileJob& job = jobs.files[index];
    if (job.kind == TileFileKind::Plain) WaitForTileRows(jobs, job);
    if (job.kind == TileFileKind::Plain) {
      counter++;
      printf("creating %d of %d  (%dx%d)\n", counter, grid.printedTotal, job.column, job.row);
    }
    bool taken = false;
    const auto levels = [&](TileWriteContext* context) {
      if (!overlapped || !IsRecorded(index)) {
        return CompressInto(job.kind, context, job.pixels, grid.tileWidth, grid.tileHeight,
                            jobs.rowPitch);
      }
      RecordedTileFile& recorded = TakeRecording(&pipeline, index);
      taken = true;
      if (recorded.recording.lost) {
        return CompressInto(job.kind, context, job.pixels, grid.tileWidth, grid.tileHeight,
                            jobs.rowPitch);
      }
      WriteRecordedPieces(context, &recorded.recording);
      return recorded.result;
    };
    if (!WriteTileFileWith(job.kind, job.name, grid.tileWidth, grid.tileHeight, grid.levelCount,
                           job.dropLevels, levels)) {
      notWritten++;
    }
    if (job.kind == TileFileKind::Compressed) ProgressTileDone();
    if (job.kind == TileFileKind::Compressed && job.column == grid.columns - 1) {
      PhaseMarkf("tile row %d written", job.row);
    }
    // A file that could not be created still has its recording to give back.
    if (overlapped && IsRecorded(index) && !taken) {
      TakeRecording(&pipeline, index).recording.pieces.clear();
    }
  }
  if (overlapped) {
    funlockfile(stdout);
    recorder.join();
  }
  return notWritten;
}
