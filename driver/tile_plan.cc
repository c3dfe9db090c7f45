/*
 * Turns a picture and its two counts into a list of tile files, then feeds one file, or both files
 * of a tile, to the compressor. TileGridFits has to accept the counts before ComputeTileGrid
 * divides by them, and the jobs of PlanTileFiles point into the picture, so its pixels must
 * outlive them. While the picture is still filling, the compressor gets a wait that turns rows of
 * the tile into rows of the picture. Per-thread state holds the line naming the file in work, made
 * before the compressor is called so that ShortOfMemoryLine can hand it out without allocating.
 */
#include "driver/tile_plan.h"

#include <cstddef>
#include <cstdio>
#include <unordered_set>

#include "support/terminal_text.h"

namespace {

constexpr int32_t kBytesPerPixel = 3;

}  // namespace

bool TileGridFits(int32_t width, int32_t height, int32_t columns, int32_t rows) {
  // The counts are tested first, so that && stops before a division by zero. Negative counts pass:
  // 10 / -2 is -5, not 0.
  return columns != 0 && rows != 0 && width / columns != 0 && height / rows != 0;
}

TileGrid ComputeTileGrid(int32_t width, int32_t height, int32_t columns, int32_t rows) {
  TileGrid grid;
  grid.tileWidth = width / columns;
  grid.tileHeight = height / rows;
  // Counted again from the truncated tile size: height 11 with 4 rows asked gives tiles 2 high,
  // hence 5 rows and one pixel row left over.
  grid.rows = height / grid.tileHeight;
  grid.columns = width / grid.tileWidth;
  // The product is made in 64 bits because height times columns may not fit 32. Dividing last lets
  // leftover pixel rows count: height 11, 5 columns and tiles 2 high give 27, though 5 rows hold
  // 25 tiles.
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
  // Clearing the lowest set bit leaves nothing of a power of two: 8 & 7 is 0, 12 & 11 is 8. The
  // test for side > 0 keeps out 0, which would pass, and keeps side - 1 from overflowing.
  return side > 0 && (side & (side - 1)) == 0;
}

std::string TileFileName(const std::string& baseName, int32_t column, int32_t row,
                         TileFileKind kind) {
  return baseName + std::to_string(column) + std::to_string(row) +
         (kind == TileFileKind::Plain ? ".tmt" : "c.tmt");
}

bool TileNamesCoincide(int32_t columns, int32_t rows) {
  std::unordered_set<std::string> seen;
  for (int32_t row = 0; row < rows; row++) {
    for (int32_t column = 0; column < columns; column++) {
      if (!seen.insert(std::to_string(column) + std::to_string(row)).second) return true;
    }
  }
  return false;
}

CompressorSettings TileCompressorSettings(TileFileKind kind, TileWriteContext* context) {
  CompressorSettings settings = CompressorDefaults();
  settings.texture_format = kind == TileFileKind::Plain ? kTextureFormatRgb24 : kTextureFormatDxt1;
  settings.b_swap_rgb = kind == TileFileKind::Plain ? 0 : 1;
  settings.user_data = context;
  return settings;
}

TileJobs PlanTileFiles(const PhotoImage& picture, const TileGrid& grid, const std::string& baseName,
                       PictureRowsWait waitForRows) {
  TileJobs jobs;
  jobs.grid = grid;
  jobs.rowPitch = picture.width * kBytesPerPixel;
  jobs.waitForRows = waitForRows;
  const int32_t lastRow = grid.rows - 1;
  for (int32_t row = 0; row < grid.rows; row++) {
    for (int32_t column = 0; column < grid.columns; column++) {
      // The casts widen before multiplying, so that the offset into a large picture is not
      // computed in 32 bits. With a pitch of 30 bytes and tiles 2 wide and 4 high, row 1 column 2
      // starts at 1 * 4 * 30 + 2 * 2 * 3 = 132.
      const uint8_t* tile = picture.pixels +
                            static_cast<ptrdiff_t>(row) * grid.tileHeight * jobs.rowPitch +
                            static_cast<ptrdiff_t>(column) * grid.tileWidth * kBytesPerPixel;
      // The order matters beyond the output: CompressTilePairJob takes the entry after a plain
      // file as the compressed file of the same tile.
      for (TileFileKind kind : {TileFileKind::Plain, TileFileKind::Compressed}) {
        jobs.files.push_back({kind, TileFileName(baseName, column, row, kind), tile, column, row,
                              DropLevels(row, lastRow)});
      }
    }
  }
  return jobs;
}

void WaitForTileRows(const TileJobs& jobs, const TileFileJob& job) {
  // Rows are counted from the top of the picture: row 2 of tiles 64 high needs 192.
  if (jobs.waitForRows) jobs.waitForRows((job.row + 1) * jobs.grid.tileHeight);
}

namespace {

// The file this thread compresses in CompressTileJob, for ShortOfMemoryLine.
thread_local std::string compressingLine;
thread_local bool compressing = false;

// A tile's rows in the picture, for the compressor's wait: rows of the tile are
// rows from firstRow on of the picture.
struct TileRowsWait {
  PictureRowsWait waitForRows;
  int32_t firstRow;

  static void Wait(int32_t rows, void* user) {
    const TileRowsWait* tile = static_cast<const TileRowsWait*>(user);
    tile->waitForRows(tile->firstRow + rows);
  }
};

// The first level the file's stream computes. A plain file's kept level 0 is
// the tile's rows as they are: written straight from the picture (named in the
// context), it needs no working copy.
int32_t FirstComputedLevel(TileFileKind kind, const uint8_t* pixels, int32_t tileWidth,
                           int32_t tileHeight, int32_t rowPitch, TileWriteContext* context) {
  // Dropped levels count only when the header is skipped; otherwise the stream starts at level 0
  // and nothing is taken from the picture. With the header skipped, a plain file that drops 1 or 2
  // levels starts there, and one that drops none has level 0 named in the context and starts
  // computing at 1.
  const int32_t first = context->skipHeader ? context->dropLevels : 0;
  if (kind != TileFileKind::Plain || !context->skipHeader || first != 0) return first;
  context->levelZero = {pixels, rowPitch, int64_t{tileWidth} * kBytesPerPixel, tileHeight};
  return 1;
}

// Without a sink a plain level 0 named in the context goes from the rows to
// the file as its piece comes, before the compressor reads a row: the tile has
// to be in first.
void WaitForRowsWrittenFirst(const TileWriteContext* context, int32_t tileHeight,
                             TileRowsWait* rowsWait) {
  if (rowsWait && context->levelZero.first && !context->sink.put) {
    TileRowsWait::Wait(tileHeight, rowsWait);
  }
}

CompressorRowsWait CompressorWait(TileRowsWait* rowsWait) {
  if (!rowsWait) return {};
  return {&TileRowsWait::Wait, rowsWait};
}

int32_t CompressTile(TileFileKind kind, const uint8_t* pixels, int32_t tileWidth,
                     int32_t tileHeight, int32_t rowPitch, TileWriteContext* context,
                     TileRowsWait* rowsWait) {
  const CompressorSettings settings = TileCompressorSettings(kind, context);
  const CompressorSink sink = {TileWriteCallback, context};
  // This has to come before the wait below, which looks at the levelZero set here.
  const int32_t firstComputedLevel =
      FirstComputedLevel(kind, pixels, tileWidth, tileHeight, rowPitch, context);
  WaitForRowsWrittenFirst(context, tileHeight, rowsWait);
  return CompressTextureFromRows(pixels, tileWidth, tileHeight, rowPitch, &settings, kBytesPerPixel,
                                 nullptr, nullptr, sink, firstComputedLevel,
                                 CompressorWait(rowsWait));
}

std::string ShortOfMemoryLineFor(const TileFileJob& job) {
  return "pictiler: memory ran short compressing " + ShownOn(stderr, job.name) + "\n";
}

void StartCompressing(const TileFileJob& job) {
  compressingLine = ShortOfMemoryLineFor(job);
  // Set only once the line is complete, as ShortOfMemoryLine reads the line whenever this is true.
  compressing = true;
}

// The compressed file of a pair: its stream goes nowhere until turn has made
// the file, and nowhere at all when it could not. Its out-of-memory line is
// made before the compressor is called, so that the switch inside the call
// allocates nothing.
struct PairTurn {
  std::string compressedLine;
  TilePairTurn turn;
  void* user;
  TileWriteContext* compressed = nullptr;

  static void FirstDone(int32_t plainResult, void* self) {
    PairTurn& pair = *static_cast<PairTurn*>(self);
    // Neither file is in the compressor's hands while turn finishes one and creates the other, so
    // no line is offered meanwhile. It stays that way for the rest of the call when turn returns
    // null.
    compressing = false;
    pair.compressed = pair.turn(plainResult, pair.user);
    if (pair.compressed) {
      // A swap only exchanges the two strings' buffers, where an assignment might allocate.
      compressingLine.swap(pair.compressedLine);
      compressing = true;
    }
  }
  static int64_t SecondPiece(int64_t count, const void* bytes, void* self) {
    PairTurn& pair = *static_cast<PairTurn*>(self);
    return pair.compressed ? TileWriteCallback(count, bytes, pair.compressed) : 0;
  }
};

}  // namespace

int32_t CompressTileFile(TileFileKind kind, const uint8_t* pixels, int32_t tileWidth,
                         int32_t tileHeight, int32_t rowPitch, TileWriteContext* context) {
  // Without a wait the tile's rows must already be in the picture. No line is prepared here
  // either, so ShortOfMemoryLine does not name this file.
  return CompressTile(kind, pixels, tileWidth, tileHeight, rowPitch, context, nullptr);
}

int32_t CompressTileJob(const TileJobs& jobs, const TileFileJob& job, TileWriteContext* context) {
  StartCompressing(job);
  TileRowsWait rowsWait = {jobs.waitForRows, job.row * jobs.grid.tileHeight};
  const int32_t result =
      CompressTile(job.kind, job.pixels, jobs.grid.tileWidth, jobs.grid.tileHeight, jobs.rowPitch,
                   context, jobs.waitForRows ? &rowsWait : nullptr);
  // The compressor waits only for rows it reads, and a level 0 left to a sink is not among them.
  // This wait makes the whole tile present before the caller goes on to use levelZero.
  WaitForTileRows(jobs, job);
  compressing = false;
  return result;
}

TilePairResults CompressTilePairJob(const TileJobs& jobs, size_t plainIndex,
                                    TileWriteContext* plainContext, TilePairTurn turn, void* user) {
  const TileFileJob& plain = jobs.files[plainIndex];
  const TileFileJob& compressed = jobs.files[plainIndex + 1];
  const int32_t tileWidth = jobs.grid.tileWidth;
  const int32_t tileHeight = jobs.grid.tileHeight;
  StartCompressing(plain);
  // Both files come from the same tile, so the plain file's first row serves for the two.
  TileRowsWait rowsWait = {jobs.waitForRows, plain.row * tileHeight};
  TileRowsWait* wait = jobs.waitForRows ? &rowsWait : nullptr;
  const CompressorSettings plainSettings =
      TileCompressorSettings(TileFileKind::Plain, plainContext);
  const int32_t plainFirst = FirstComputedLevel(TileFileKind::Plain, plain.pixels, tileWidth,
                                                tileHeight, jobs.rowPitch, plainContext);
  WaitForRowsWrittenFirst(plainContext, tileHeight, wait);
  PairTurn pair = {ShortOfMemoryLineFor(compressed), turn, user};
  // The compressed file has no context until turn returns one, so user_data is null and its pieces
  // reach the context through pair instead.
  const CompressorSettings compressedSettings =
      TileCompressorSettings(TileFileKind::Compressed, nullptr);
  // Each stream has its own first level: in a middle row with the header skipped, the plain one
  // starts at 1 and the compressed one at 0. The compressed file's drop count comes from its job,
  // since its context does not exist yet.
  const CompressorStream streams[2] = {
      {&plainSettings, {TileWriteCallback, plainContext}, plainFirst, &PairTurn::FirstDone, &pair},
      {&compressedSettings,
       {&PairTurn::SecondPiece, &pair},
       compressed.dropLevels,
       nullptr,
       nullptr},
  };
  int32_t results[2];
  CompressTexturePairFromRows(plain.pixels, tileWidth, tileHeight, jobs.rowPitch, kBytesPerPixel,
                              streams, CompressorWait(wait), results);
  WaitForTileRows(jobs, plain);
  compressing = false;
  return {results[0], results[1]};
}

const char* ShortOfMemoryLine() {
  // The pointer is into this thread's own string and holds only until the next file's line
  // replaces it.
  return compressing ? compressingLine.c_str() : nullptr;
}
