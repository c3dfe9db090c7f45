// Encoding of up to four consecutive rows of a level, in either output layout.
//
// The rows hold pixels of pixelStride bytes whose bytes 0, 1, 2 are channels 0,
// 1, 2; with swap the working bytes 0 and 2 are exchanged (working byte 0 =
// channel 2, working byte 2 = channel 0).
#pragma once

#include <cstdint>

struct LevelRows {
  const uint8_t* rows[4];
  int32_t rowCount;  // 1..4
  int32_t width;     // >= 1
  int32_t pixelStride;
  bool swap;
};

// rowCount rows of width * 3 bytes, back to back: working bytes 0, 1, 2 per pixel.
void CopyWorkingRows(const LevelRows& rows, uint8_t* out);

// One row of (width + 3) / 4 DXT1 blocks, 8 bytes each: red, green and blue from
// working bytes 2, 1, 0; texels outside the rows or past the width take index 3.
void EncodeBlockRow(const LevelRows& rows, uint8_t* out);

inline int64_t BlockRowBytes(int32_t width) {
  return 8 * ((static_cast<int64_t>(width) + 3) / 4);
}
