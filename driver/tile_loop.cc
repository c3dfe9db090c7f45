#include "driver/tile_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "driver/tile_pipeline.h"
#include "fileio/fileio.h"
#include "support/phase_clock.h"
#include "support/reserve.h"
#include "support/terminal.h"
#include "support/terminal_text.h"
#include "tiles/tile_file.h"

namespace {

// The power of two nearest to side (1 for sides of 1 or less), halfway taken
// in proportion: 420 gives 512, 262 gives 256.
int32_t NearestPowerOfTwo(int32_t side) {
  int64_t below = 1;
  while (below * 2 <= side) below *= 2;
  return static_cast<int32_t>(side * side > below * below * 2 ? below * 2 : below);
}

// Digit counts (1 to 9) nearest to the grid's that give power-of-two tiles of
// the picture as it is; 0 when none do.
std::pair<int32_t, int32_t> CountsForDxt1(const PhotoImage& picture, const TileGrid& grid) {
  std::pair<int32_t, int32_t> best = {0, 0};
  int32_t bestDistance = 0;
  for (int32_t columns = 1; columns <= 9; columns++) {
    for (int32_t rows = 1; rows <= 9; rows++) {
      if (!IsPowerOfTwo(picture.width / columns) || !IsPowerOfTwo(picture.height / rows)) continue;
      const int32_t distance = abs(columns - grid.columns) + abs(rows - grid.rows);
      if (best.first == 0 || distance < bestDistance) {
        best = {columns, rows};
        bestDistance = distance;
      }
    }
  }
  return best;
}

void WarnAboutGrid(const TileGrid& grid, const PhotoImage& picture, const std::string& baseName) {
  if (!IsPowerOfTwo(grid.tileWidth) || !IsPowerOfTwo(grid.tileHeight)) {
    const int32_t tileWidth = NearestPowerOfTwo(grid.tileWidth);
    const int32_t tileHeight = NearestPowerOfTwo(grid.tileHeight);
    const int64_t width = int64_t{tileWidth} * grid.columns;
    const int64_t height = int64_t{tileHeight} * grid.rows;
    const std::pair<int32_t, int32_t> counts = CountsForDxt1(picture, grid);
    std::string rename;
    if (counts.first > 0) {
      rename = "rename the container to photo_" + std::to_string(counts.first) +
               std::to_string(counts.second) + baseName + ".cpg for " +
               std::to_string(picture.width / counts.first) + "x" +
               std::to_string(picture.height / counts.second) + " tiles, or ";
    }
    Warn(
        "%dx%d tiles are not powers of two, so the DXT1 files (c.tmt) hold only their header; "
        "%sresize the picture to %lldx%lld for %dx%d tiles in this grid (convert %s.jpg -resize "
        "'%lldx%lld!' sized/%s.jpg, then pack that; README: DXT1 sizes)",
        grid.tileWidth, grid.tileHeight, rename.c_str(), static_cast<long long>(width),
        static_cast<long long>(height), tileWidth, tileHeight, baseName.c_str(),
        static_cast<long long>(width), static_cast<long long>(height), baseName.c_str());
  }
  if (TileNamesCoincide(grid.columns, grid.rows)) {
    Warn(
        "tile names coincide beyond ten columns or rows (column 1, row 12 and column 11, row 2 "
        "are both %s112); later tiles replace earlier ones",
        baseName.c_str());
  }
}

// While one thread writes and compresses every file of a run, each finished
// file's page cache goes once it is on the disk, for the next files to take
// again (on one CPU the run outlasts the time a page the system clears for
// the first time is worth avoiding many times over). With recorders the files
// come faster than the disk takes them, and a run that ends while the disk
// still writes would wait for it.
bool releaseFileCaches = false;

// A tile file from its creation to its close.
struct OpenTileFile {
  TileFileKind kind;
  const std::string* name;
  FILE* stream;
  TileWriteContext context;
  int headerWritten;
  int headerError;
};

// Creates name, prints its level count and writes its header. False, with the
// file's error line, when it cannot be created.
bool BeginTileFile(TileFileKind kind, const std::string& name, int32_t tileWidth,
                   int32_t tileHeight, int32_t levelCount, int32_t dropLevels, OpenTileFile* file) {
  FILE* stream = OpenFileByMode(name.c_str(), WriteBinary);
  if (!stream) {
    const int reason = errno;
    printf("ERROR: cannot write %s\n", ShownOn(stdout, name).c_str());
    Explain("cannot write %s: %s", name.c_str(), strerror(reason));
    return false;
  }
  printf("%d: ", levelCount);
  file->kind = kind;
  file->name = &name;
  file->stream = stream;
  file->context = {};
  file->context.stream = stream;
  file->context.calls = 0;
  file->context.skipHeader = 1;
  file->context.levels = levelCount;
  file->context.dropLevels = dropLevels;
  const int format = kind == TileFileKind::Plain ? kTileFormatPlain : kTileFormatCompressed;
  file->headerWritten =
      WriteTileHeader(stream, format, tileWidth, tileHeight, levelCount, dropLevels);
  file->headerError = file->headerWritten ? 0 : errno;
  return true;
}

// Ends the file's line once its levels are delivered (result: the compressor's)
// and closes it. Returns 1 when the file was written whole.
int FinishTileFile(OpenTileFile* file, int32_t result) {
  printf("\n");
  const int closed =
      releaseFileCaches ? CloseFileReleasingCache(file->stream) : CloseFile(file->stream);
  const int closeError = closed ? 0 : errno;

  // A compressed tile whose sides are not powers of two is refused by design and
  // keeps only its header; any other refusal would leave a file without its levels.
  const bool refused = result < 0 && !(file->kind == TileFileKind::Compressed && result == -3);
  const TileWriteContext& context = file->context;
  if (!file->headerWritten || context.writeFailed || !closed || refused) {
    const std::string& name = *file->name;
    printf("ERROR: cannot write %s\n", ShownOn(stdout, name).c_str());
    const int reason = !file->headerWritten  ? file->headerError
                       : context.writeFailed ? context.writeError
                                             : closeError;
    if (reason != 0) {
      Explain("cannot write %s: %s", name.c_str(), strerror(reason));
    } else {
      Explain("cannot write %s: the compressor refused the tile (result %d)", name.c_str(), result);
    }
    return 0;
  }
  return 1;
}

// Creates name, prints its level count, writes its header, lets makeLevels(context)
// deliver the levels through the context and return the compressor's result,
// then ends the line and closes the file. Returns 1 when the file was written whole.
template <class MakeLevels>
int WriteTileFileWith(TileFileKind kind, const std::string& name, int32_t tileWidth,
                      int32_t tileHeight, int32_t levelCount, int32_t dropLevels,
                      const MakeLevels& makeLevels) {
  OpenTileFile file;
  if (!BeginTileFile(kind, name, tileWidth, tileHeight, levelCount, dropLevels, &file)) return 0;
  return FinishTileFile(&file, makeLevels(&file.context));
}

// Both files of the tile whose plain file is jobs.files[index], from one
// compressor call: the compressed file is created once the plain one is
// closed, as when each has a call of its own. Returns how many of the two
// could not be written.
int32_t WriteTilePair(const TileJobs& jobs, size_t index) {
  const TileGrid& grid = jobs.grid;
  const TileFileJob& plain = jobs.files[index];
  const TileFileJob& compressed = jobs.files[index + 1];
  OpenTileFile plainFile;
  if (!BeginTileFile(plain.kind, plain.name, grid.tileWidth, grid.tileHeight, grid.levelCount,
                     plain.dropLevels, &plainFile)) {
    const int written = WriteTileFileWith(
        compressed.kind, compressed.name, grid.tileWidth, grid.tileHeight, grid.levelCount,
        compressed.dropLevels,
        [&](TileWriteContext* context) { return CompressTileJob(jobs, compressed, context); });
    return 1 + (written ? 0 : 1);
  }
  struct Turn {
    const TileJobs* jobs;
    const TileFileJob* compressed;
    OpenTileFile* plainFile;
    OpenTileFile compressedFile;
    bool compressedOpen = false;
    int32_t notWritten = 0;

    static TileWriteContext* Take(int32_t plainResult, void* user) {
      Turn& turn = *static_cast<Turn*>(user);
      if (!FinishTileFile(turn.plainFile, plainResult)) turn.notWritten++;
      const TileGrid& grid = turn.jobs->grid;
      const TileFileJob& job = *turn.compressed;
      turn.compressedOpen = BeginTileFile(job.kind, job.name, grid.tileWidth, grid.tileHeight,
                                          grid.levelCount, job.dropLevels, &turn.compressedFile);
      if (!turn.compressedOpen) {
        turn.notWritten++;
        return nullptr;
      }
      return &turn.compressedFile.context;
    }
  };
  Turn turn;
  turn.jobs = &jobs;
  turn.compressed = &compressed;
  turn.plainFile = &plainFile;
  const TilePairResults results =
      CompressTilePairJob(jobs, index, &plainFile.context, &Turn::Take, &turn);
  if (turn.compressedOpen && !FinishTileFile(&turn.compressedFile, results.compressed)) {
    turn.notWritten++;
  }
  return turn.notWritten;
}

// The bytes a tile file holds after its header: its levels from dropLevels on
// (none for a compressed tile whose sides are not powers of two).
int64_t TileLevelBytes(TileFileKind kind, int32_t tileWidth, int32_t tileHeight,
                       int32_t dropLevels) {
  if (kind == TileFileKind::Compressed && (!IsPowerOfTwo(tileWidth) || !IsPowerOfTwo(tileHeight))) {
    return 0;
  }
  int64_t bytes = 0;
  int64_t w = tileWidth, h = tileHeight;
  for (int32_t level = 0;; level++) {
    if (level >= dropLevels) {
      bytes += kind == TileFileKind::Plain ? w * h * 3 : 8 * ((w + 3) / 4) * ((h + 3) / 4);
    }
    if (w == 1 && h == 1) break;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return bytes;
}

// The picture's rows that every file written so far has finished with go back
// to the system: at once, or, while one thread writes and compresses every
// file, a piece at a time, as much before each file as that file will write.
// A piece given back just before a write is what the file's page cache takes,
// while it is warm; on a virtual machine whose free memory goes back to the
// host after a few seconds, pages that lie free longer cost a host fault each
// when they are taken again, and a row of tiles takes longer than that on one
// CPU.
class TiledRowsRelease {
 public:
  TiledRowsRelease(uint8_t* pixels, bool gradual) : pixels_(pixels), gradual_(gradual) {}

  // Nothing reads the picture's first bytes bytes again.
  void Finished(int64_t bytes) {
    finished_ = bytes;
    if (!gradual_) GiveBack(finished_);
  }
  // A file of bytes is about to be written.
  void BeforeWriting(int64_t bytes) {
    if (gradual_) GiveBack(std::min(finished_, released_ + bytes));
  }

 private:
  void GiveBack(int64_t end) {
    if (end <= released_) return;
    // From the start each time: only whole 2 MiB pieces go, so a piece cut at
    // the last end goes with the next call; pieces already given back cost nothing.
    ReleaseWholePages(pixels_, static_cast<size_t>(end));
    released_ = end;
  }

  uint8_t* pixels_;
  bool gradual_;
  int64_t finished_ = 0;
  int64_t released_ = 0;
};

}  // namespace

int WriteTileFile(TileFileKind kind, const std::string& name, const uint8_t* pixels,
                  int32_t tileWidth, int32_t tileHeight, int32_t rowPitch, int32_t levelCount,
                  int32_t dropLevels) {
  return WriteTileFileWith(
      kind, name, tileWidth, tileHeight, levelCount, dropLevels, [&](TileWriteContext* context) {
        return CompressTileFile(kind, pixels, tileWidth, tileHeight, rowPitch, context);
      });
}

int32_t WriteTiles(const PhotoImage& picture, int32_t columns, int32_t rows,
                   const std::string& baseName, PictureRowsWait waitForRows, bool releaseTiledRows,
                   PictureRowsLet letRowsFill) {
  if (!TileGridFits(picture.width, picture.height, columns, rows)) return 0;
  const TileGrid grid = ComputeTileGrid(picture.width, picture.height, columns, rows);
  printf("tiling=(%dx%d)\n", grid.tileWidth, grid.tileHeight);
  if (grid.rows <= 0 || grid.columns <= 0) return 0;
  WarnAboutGrid(grid, picture, baseName);
  ProgressTiles(int64_t{grid.rows} * grid.columns);

  const TileJobs jobs = PlanTileFiles(picture, grid, baseName, waitForRows);
  TilePipeline pipeline(jobs);
  // Recorders compress files of later rows of tiles ahead; without them the
  // picture need hold no more than the row of tiles being written.
  const auto letFill = [&](int32_t rows) {
    if (letRowsFill) letRowsFill(pipeline.Running() ? picture.height : rows);
  };
  letFill(grid.tileHeight);
  // A filler that is let on row by row takes the rows given back itself.
  TiledRowsRelease release(picture.pixels, !pipeline.Running() && !letRowsFill);
  releaseFileCaches = !pipeline.Running();
  const auto levelBytes = [&](const TileFileJob& job) {
    return TileLevelBytes(job.kind, grid.tileWidth, grid.tileHeight, job.dropLevels);
  };
  int32_t counter = 0;
  int32_t notWritten = 0;
  for (size_t index = 0; index < jobs.files.size(); index++) {
    const TileFileJob& job = jobs.files[index];
    if (job.kind == TileFileKind::Plain) {
      counter++;
      printf("creating %d of %d  (%dx%d)\n", counter, grid.printedTotal, job.column, job.row);
    }
    // A tile whose two files this thread compresses itself is compressed once
    // for both (files[index + 1] is that tile's compressed file).
    if (job.kind == TileFileKind::Plain && !pipeline.Ahead(index) && !pipeline.Ahead(index + 1)) {
      if (releaseTiledRows)
        release.BeforeWriting(levelBytes(job) + levelBytes(jobs.files[index + 1]));
      notWritten += WriteTilePair(jobs, index);
      index++;
    } else {
      if (releaseTiledRows) release.BeforeWriting(levelBytes(job));
      const bool ahead = pipeline.Ahead(index);
      bool delivered = false;
      const auto levels = [&](TileWriteContext* context) {
        if (!ahead) return CompressTileJob(jobs, job, context);
        delivered = true;
        return pipeline.Deliver(index, context);
      };
      if (!WriteTileFileWith(job.kind, job.name, grid.tileWidth, grid.tileHeight, grid.levelCount,
                             job.dropLevels, levels)) {
        notWritten++;
      }
      // A file that could not be created still has its recording to give back.
      if (ahead && !delivered) pipeline.Drop(index);
    }
    const TileFileJob& last = jobs.files[index];
    if (last.kind == TileFileKind::Compressed) ProgressTileDone();
    if (last.kind == TileFileKind::Compressed && last.column == grid.columns - 1) {
      PhaseMarkf("tile row %d written", last.row);
      // Every file of this row of tiles is whole and nothing reads its rows
      // again: their pages can serve the next rows' files.
      if (releaseTiledRows && last.row < grid.rows - 1) {
        release.Finished((last.row + 1) * int64_t{grid.tileHeight} * jobs.rowPitch);
      }
      if (last.row < grid.rows - 1) letFill((last.row + 2) * grid.tileHeight);
    }
  }
  letFill(picture.height);
  releaseFileCaches = false;
  pipeline.Finish();
  return notWritten;
}
