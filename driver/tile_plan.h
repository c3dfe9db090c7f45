// What a tiling run makes: the grid, the tile file names, the compressor
// settings and the list of tile files in the order they are written.
//
// Geometry, all signed 32-bit with division truncating toward zero:
//   tile size tw = width / columns, th = height / rows;
//   grid nr = height / th rows, nc = width / tw columns (counted again from the
//   tile size, so they can exceed the counts); pixels right of nc*tw and below
//   nr*th belong to no tile; printed total = (height * nc) / th.
// A negative count gives a negative tile size and no tiles. A count of 0, or one
// whose magnitude exceeds the picture's side, gives no grid at all (TileGridFits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/jpeg_decode.h"
#include "tiles/compressor.h"
#include "tiles/tile_file.h"

enum class TileFileKind { Plain, Compressed };

struct TileGrid {
  int32_t tileWidth;
  int32_t tileHeight;
  int32_t rows;          // nr; 0 or less: no tile
  int32_t columns;       // nc; 0 or less: no tile
  int32_t printedTotal;  // the total the "creating" lines show
  int32_t levelCount;
};

// False when the counts cannot cut the picture: a count of 0 or a tile size of 0.
bool TileGridFits(int32_t width, int32_t height, int32_t columns, int32_t rows);
// Only for counts that TileGridFits accepts.
TileGrid ComputeTileGrid(int32_t width, int32_t height, int32_t columns, int32_t rows);

// 1 + the whole part of log2(largerSide); 1 for sides of 1 or less.
int32_t LevelCount(int32_t largerSide);
// Largest levels a tile file leaves out: 1 in row 0 (also when it is the only
// row), 2 in the last row, 0 between.
int32_t DropLevels(int32_t row, int32_t lastRow);
bool IsPowerOfTwo(int32_t side);

// baseName + column + row (decimal, no separator) + ".tmt" or "c.tmt".
std::string TileFileName(const std::string& baseName, int32_t column, int32_t row,
                         TileFileKind kind);
// Whether two tiles of the grid get the same name (column 1 row 12 and column 11
// row 2 both give "112"); the later tile's files then replace the earlier's.
bool TileNamesCoincide(int32_t columns, int32_t rows);

// CompressorDefaults with the kind's texture_format and b_swap_rgb; user_data = context.
CompressorSettings TileCompressorSettings(TileFileKind kind, TileWriteContext* context);

struct TileFileJob {
  TileFileKind kind;
  std::string name;
  const uint8_t* pixels;  // the tile's top-left pixel in the picture
  int32_t column;
  int32_t row;
  int32_t dropLevels;
};

// Called with the number of picture rows a tile needs (from the top) before that
// tile is read, on the thread that reads it: the picture may still be filling
// from the top while the tiles are written.
using PictureRowsWait = void (*)(int32_t rows);

// Every file of a run in the order they are written: row by row from the top,
// each row from the left, per tile the plain file, then the compressed one.
struct TileJobs {
  TileGrid grid;
  int32_t rowPitch;             // bytes from one picture row to the next
  PictureRowsWait waitForRows;  // null: the picture is whole
  std::vector<TileFileJob> files;
};

// The files of a grid that has tiles (rows and columns above 0).
TileJobs PlanTileFiles(const PhotoImage& picture, const TileGrid& grid, const std::string& baseName,
                       PictureRowsWait waitForRows);

// Waits (with jobs.waitForRows) until the picture holds every row of job's tile.
void WaitForTileRows(const TileJobs& jobs, const TileFileJob& job);

// Runs the compressor for one file of the tile read in place at pixels, its
// pieces going to TileWriteCallback with context; the levels the context drops
// are left uncomputed, and so is a plain file's kept level 0: it is written from
// the tile's rows in the picture (context->levelZero, which a sink then has to
// follow as well). Returns the
// compressor's result.
int32_t CompressTileFile(TileFileKind kind, const uint8_t* pixels, int32_t tileWidth,
                         int32_t tileHeight, int32_t rowPitch, TileWriteContext* context);

// CompressTileFile for a file of jobs, its tile read while the picture fills:
// the compressor waits for each of the tile's rows (jobs.waitForRows) before it
// reads it, except that a level 0 the context writes from the rows itself is
// waited for whole first. Every row of the tile is in when it returns.
int32_t CompressTileJob(const TileJobs& jobs, const TileFileJob& job, TileWriteContext* context);

// Both files of a tile through one compressor call, its levels filtered once
// for the two: files[plainIndex] (a plain file) and files[plainIndex + 1], the
// compressed file of the same tile. plainContext's file gets what
// CompressTileJob would give it. Once its stream is whole (or refused),
// turn(plainResult, user) runs on this thread: it finishes the plain file and
// creates the compressed one, and returns that file's context, or null when it
// could not be created (the compressed stream then goes nowhere). Every row of
// the tile is in when it returns.
using TilePairTurn = TileWriteContext* (*)(int32_t plainResult, void* user);
struct TilePairResults {
  int32_t plain;
  int32_t compressed;
};
TilePairResults CompressTilePairJob(const TileJobs& jobs, size_t plainIndex,
                                    TileWriteContext* plainContext, TilePairTurn turn, void* user);

// While this thread runs CompressTileJob, or CompressTilePairJob with one of
// its files open: the line that names that file for the compressor's end for
// want of memory ("pictiler: memory ran short compressing NAME\n", NAME as
// standard error shows it); null otherwise. Allocates nothing.
const char* ShortOfMemoryLine();
