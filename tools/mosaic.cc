/*
 * Converts between tile file names and grid positions, and draws a grid of tile levels as one PNG.
 * DrawMosaic opens a row reader for each present cell, then assembles each picture row from one
 * row of every tile across the grid as the PNG writer asks for it.
 */
#include "tools/mosaic.h"

#include <algorithm>
#include <cstring>

#include "tools/level_rows.h"
#include "tools/png_write.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// For "tile_03c.tmt" the c marks it compressed, leaving "tile_03": base "tile_", column 0, row 3.
// The base may be empty.
bool ParseTileName(const std::string& name, TileName* tile) {
  constexpr std::string_view kExtension = ".tmt";
  if (name.size() < 2 + kExtension.size() || !name.ends_with(kExtension)) return false;
  std::string stem = name.substr(0, name.size() - kExtension.size());
  const bool compressed = stem.back() == 'c';
  if (compressed) stem.pop_back();
  const size_t n = stem.size();
  // The length is tested again because removing the c can leave one character, as in "1c.tmt".
  if (n < 2 || !IsDigit(stem[n - 2]) || !IsDigit(stem[n - 1])) return false;
  *tile = TileName{stem.substr(0, n - 2), stem[n - 2] - '0', stem[n - 1] - '0', compressed};
  return true;
}

std::string TileFileName(const std::string& base, int32_t column, int32_t row, bool compressed) {
  return base + std::to_string(column) + std::to_string(row) + (compressed ? "c.tmt" : ".tmt");
}

int32_t RowDropLevels(int32_t row, int32_t rows) {
  if (row == 0) return 1;
  return row == rows - 1 ? 2 : 0;
}

int32_t DefaultMosaicLevel(int32_t rows) {
  return rows > 1 ? 2 : 1;
}

bool DrawMosaic(const std::vector<MosaicCell>& cells, int32_t columns, int32_t rows,
                int32_t cellWidth, int32_t cellHeight, const std::string& path,
                std::string* error) {
  const int64_t cellBytes = int64_t{cellWidth} * 3;
  std::vector<uint8_t> line(size_t(cellBytes * columns));
  // Each cell has its own reader, since a picture row crosses all columns before the next begins;
  // a shared one would lose its decoded block row at every tile.
  std::vector<LevelRows> sources(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].level != nullptr) {
      sources[i] = OpenLevelRows(cells[i].fileData, *cells[i].level, cells[i].compressed);
    }
  }
  // With cellHeight 256, y 300 is row 44 of tile row 1. The returned buffer is overwritten by the
  // next call.
  auto row = [&](int32_t y) -> const uint8_t* {
    const int32_t tileRow = y / cellHeight, localY = y % cellHeight;
    for (int32_t column = 0; column < columns; ++column) {
      const size_t index = size_t(tileRow) * columns + column;
      uint8_t* out = line.data() + cellBytes * column;
      if (cells[index].level != nullptr) {
        std::memcpy(out, LevelRow(&sources[index], localY), size_t(cellBytes));
      } else {
        for (int32_t x = 0; x < cellWidth; ++x) std::memcpy(out + 3 * x, kMissingColour, 3);
      }
    }
    return line.data();
  };
  return WritePngRgb(path, cellWidth * columns, cellHeight * rows, row, error);
}
