// The tile loop: cuts a decoded picture into a grid of equal tiles and writes, per
// tile, a plain (".tmt") and a compressed ("c.tmt") tile file.
//
// Geometry, all signed 32-bit with division truncating toward zero:
//   tile size tw = width / columns, th = height / rows;
//   grid nr = height / th rows, nc = width / tw columns (counted again from the
//   tile size, so they can exceed the counts); pixels right of nc*tw and below
//   nr*th belong to no tile; printed total = (height * nc) / th.
// A negative count gives a negative tile size and no tiles. A count of 0, or one
// whose magnitude exceeds the picture's side, gives no grid at all (TileGridFits).
//
// Standard output, in this order: "tiling=(%dx%d)\n" with the tile size; per tile
// "creating %d of %d  (%dx%d)\n" (counter, printed total, column, row); per tile
// file "%d: " with levelCount, the countdown TileWriteCallback prints, "\n"; a
// file that cannot be created or written whole adds "ERROR: cannot write %s\n"
// (in place of its countdown line when it could not be created). Warnings go to
// standard error once per run: tiles whose size is not a power of two (the
// compressed files then hold only their header), and tile names that coincide.
#pragma once

#include <cstdint>
#include <string>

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

// The whole record zeroed, then the tiler's values; user_data = context.
CompressorSettings TileCompressorSettings(TileFileKind kind, TileWriteContext* context);

// Creates name, writes its header and its levels (compressing the tile read in
// place at pixels with the given row pitch) and closes it, printing its line.
// Returns 1 when the file was written whole, 0 when it could not be created, a
// write or the close failed, or the compressor refused the tile for any reason
// but a compressed tile's sides not being powers of two.
int WriteTileFile(TileFileKind kind, const std::string& name, const uint8_t* pixels,
                  int32_t tileWidth, int32_t tileHeight, int32_t rowPitch, int32_t levelCount,
                  int32_t dropLevels);

// Writes every tile file of the grid; returns how many could not be written.
// The counts must satisfy TileGridFits for picture's size. With more than one
// CPU, each tile's compressed file is compressed on a second thread, into
// memory, while the plain file is made; the files are still created, written
// and closed one after the other and standard output is the same. Standard
// output stays locked by the calling thread during the call except while it
// waits for that thread.
//
// waitForRows, when given, is called with the number of picture rows a tile
// needs (from the top) before that tile is read, on the thread that reads it:
// the picture may still be filling from the top while the tiles are written.
using PictureRowsWait = void (*)(int32_t rows);
int32_t WriteTiles(const PhotoImage& picture, int32_t columns, int32_t rows,
                   const std::string& baseName, PictureRowsWait waitForRows = nullptr);
