// Row-by-row access to one level of a mapped tile file: plain rows are read in
// place, compressed rows are decoded one block row (four pixel rows) at a time,
// so a level is never held whole in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/tile_reader.h"

struct LevelRows {
  const uint8_t* data;  // the level's first byte in the mapped file
  int32_t width;
  int32_t height;
  bool compressed;
  std::vector<uint8_t> decoded;  // four rows of a decoded block row
  int32_t decodedBlockRow;
};

// level must be whole in the file (bytesPresent == bytes).
LevelRows OpenLevelRows(const uint8_t* fileData, const TileLevel& level, bool compressed);
// Row y (0 <= y < height), width * 3 bytes of R, G, B; valid until the next call.
const uint8_t* LevelRow(LevelRows* rows, int32_t y);
