/*
 * Hands out a level's pixel rows, keeping the last decoded block row so that its four rows cost
 * one decode.
 */
#include "tools/level_rows.h"

#include "tools/bc1_decode.h"

LevelRows OpenLevelRows(const uint8_t* fileData, const TileLevel& level, bool compressed) {
  LevelRows rows{fileData + level.offset, level.width, level.height, compressed, {}, -1};
  // The width is rounded up to whole blocks: width 5 counts as 8 pixels, giving 96 bytes.
  if (compressed) rows.decoded.resize(size_t{4} * 3 * ((level.width + 3) / 4 * 4));
  return rows;
}

const uint8_t* LevelRow(LevelRows* rows, int32_t y) {
  if (!rows->compressed) return rows->data + int64_t{y} * rows->width * 3;
  // The initial -1 matches no block row, so the first call decodes.
  if (y / 4 != rows->decodedBlockRow) {
    rows->decodedBlockRow = y / 4;
    DecodeBc1BlockRow(rows->data, rows->width, rows->height, rows->decodedBlockRow,
                      rows->decoded.data());
  }
  return rows->decoded.data() + int64_t{y % 4} * rows->width * 3;
}
