// The tile loop: cuts a decoded picture into a grid of equal tiles (tile_plan.h)
// and writes, per tile, a plain (".tmt") and a compressed ("c.tmt") tile file.
//
// Standard output, in this order: "tiling=(%dx%d)\n" with the tile size; per tile
// "creating %d of %d  (%dx%d)\n" (counter, printed total, column, row); per tile
// file "%d: " with levelCount, the countdown TileWriteCallback prints, "\n"; a
// file that cannot be created or written whole adds "ERROR: cannot write %s\n"
// (in place of its countdown line when it could not be created).
// Standard error (support/terminal.h): the reason for every such file; once per
// run a warning for tiles whose size is not a power of two (the compressed files
// then hold only their header; it names a picture size, and digit counts when
// some fit, that give such tiles) and for tile names that coincide. The progress
// line learns the number of tiles and each finished tile.
#pragma once

#include <cstdint>
#include <string>

#include "container/jpeg_decode.h"
#include "driver/tile_plan.h"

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
// CPU every file after the first is compressed ahead on recorder threads
// (tile_pipeline.h); the files and standard output are the same either way.
// waitForRows (tile_plan.h), when given, lets the picture fill while its tiles
// are written. Without recorders each finished file's page cache is given up
// once it is on the disk (fileio.h). With releaseTiledRows the picture is a
// reservation (support/reserve.h) that nothing reads after the call: the
// memory of each row of tiles but the last goes back to the system once all
// its files are written.
// letRowsFill, when given, is told how many of the picture's rows the files to
// come read for now: those of the first row of tiles before the first file,
// those of the next once a row's files are written (and its memory given back,
// at once, for the filler to take again), all of them at the end; with more
// than one CPU all of them at once. A filler that holds there never stalls
// the call.
using PictureRowsLet = void (*)(int32_t rows);
int32_t WriteTiles(const PhotoImage& picture, int32_t columns, int32_t rows,
                   const std::string& baseName, PictureRowsWait waitForRows = nullptr,
                   bool releaseTiledRows = false, PictureRowsLet letRowsFill = nullptr);
