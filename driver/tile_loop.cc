#include "driver/tile_loop.h"

#include <cstdio>

#include "driver/tile_pipeline.h"
#include "fileio/fileio.h"
#include "support/phase_clock.h"
#include "support/terminal_text.h"
#include "tiles/tile_file.h"

namespace {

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

// Creates name, prints its level count, writes its header, lets makeLevels(context)
// deliver the levels through the context and return the compressor's result,
// then ends the line and closes the file. Returns 1 when the file was written whole.
template <class MakeLevels>
int WriteTileFileWith(TileFileKind kind, const std::string& name, int32_t tileWidth,
                      int32_t tileHeight, int32_t levelCount, int32_t dropLevels,
                      const MakeLevels& makeLevels) {
  FILE* stream = OpenFileByMode(name.c_str(), WriteBinary);
  if (!stream) {
    printf("ERROR: cannot write %s\n", ShownOn(stdout, name).c_str());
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
    printf("ERROR: cannot write %s\n", ShownOn(stdout, name).c_str());
    return 0;
  }
  return 1;
}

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
                   const std::string& baseName, PictureRowsWait waitForRows) {
  if (!TileGridFits(picture.width, picture.height, columns, rows)) return 0;
  const TileGrid grid = ComputeTileGrid(picture.width, picture.height, columns, rows);
  printf("tiling=(%dx%d)\n", grid.tileWidth, grid.tileHeight);
  if (grid.rows <= 0 || grid.columns <= 0) return 0;
  WarnAboutGrid(grid);

  const TileJobs jobs = PlanTileFiles(picture, grid, baseName, waitForRows);
  TilePipeline pipeline(jobs);
  int32_t counter = 0;
  int32_t notWritten = 0;
  for (size_t index = 0; index < jobs.files.size(); index++) {
    const TileFileJob& job = jobs.files[index];
    if (job.kind == TileFileKind::Plain) {
      WaitForTileRows(jobs, job);
      counter++;
      printf("creating %d of %d  (%dx%d)\n", counter, grid.printedTotal, job.column, job.row);
    }
    const bool ahead = pipeline.Ahead(index);
    bool delivered = false;
    const auto levels = [&](TileWriteContext* context) {
      if (!ahead) {
        return CompressTileFile(job.kind, job.pixels, grid.tileWidth, grid.tileHeight,
                                jobs.rowPitch, context);
      }
      delivered = true;
      return pipeline.Deliver(index, context);
    };
    if (!WriteTileFileWith(job.kind, job.name, grid.tileWidth, grid.tileHeight, grid.levelCount,
                           job.dropLevels, levels)) {
      notWritten++;
    }
    if (job.kind == TileFileKind::Compressed && job.column == grid.columns - 1) {
      PhaseMarkf("tile row %d written", job.row);
    }
    // A file that could not be created still has its recording to give back.
    if (ahead && !delivered) pipeline.Drop(index);
  }
  pipeline.Finish();
  return notWritten;
}
