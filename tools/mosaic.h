// Putting the tiles of one run back together: tile file names, which levels a
// tile row holds, and drawing the grid as one PNG.
//
// Names are BASE, one column digit, one row digit, then ".tmt" (plain) or
// "c.tmt" (compressed). pictiler writes the numbers in decimal, so in grids of
// more than 10 columns or rows names coincide (column 1, row 12 and column 11,
// row 2 are both "112"); such grids cannot be read back from their names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tile_reader.h"

struct TileName {
  std::string base;
  int32_t column;
  int32_t row;
  bool compressed;
};

// False for a name that is not BASE<digit><digit>.tmt or BASE<digit><digit>c.tmt.
bool ParseTileName(const std::string& name, TileName* tile);
std::string TileFileName(const std::string& base, int32_t column, int32_t row, bool compressed);

// How many of its largest levels a tile of row leaves out in a grid of rows rows:
// 1 for row 0 (also when it is the only row), 2 for the last row, 0 between.
int32_t RowDropLevels(int32_t row, int32_t rows);
// The smallest mip level every row holds: the largest RowDropLevels of the grid.
int32_t DefaultMosaicLevel(int32_t rows);

// One grid cell: the tile's level to draw, or none (level null), drawn magenta.
struct MosaicCell {
  const uint8_t* fileData;
  const TileLevel* level;  // whole, and cellWidth x cellHeight
  bool compressed;
};

inline constexpr uint8_t kMissingColour[3] = {255, 0, 255};

// Draws cells (row by row, columns per row) side by side into path.
bool DrawMosaic(const std::vector<MosaicCell>& cells, int32_t columns, int32_t rows,
                int32_t cellWidth, int32_t cellHeight, const std::string& path, std::string* error);
