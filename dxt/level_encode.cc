#include "dxt/level_encode.h"

#include <cstring>

#include "dxt/bc1_encoder.h"

namespace {

// Blocks gathered before the encoder is called, so a block row needs no heap.
constexpr int kBlocksPerBatch = 32;

}  // namespace

void CopyWorkingRows(const LevelRows& rows, uint8_t* out) {
  const int64_t row_bytes = static_cast<int64_t>(rows.width) * 3;
  for (int32_t y = 0; y < rows.row_count; ++y) {
    const uint8_t* in = rows.rows[y];
    uint8_t* dst = out + y * row_bytes;
    if (rows.pixel_stride == 3 && !rows.swap) {
      memcpy(dst, in, static_cast<size_t>(row_bytes));
      continue;
    }
    const int first = rows.swap ? 2 : 0;
    const int last = rows.swap ? 0 : 2;
    for (int32_t x = 0; x < rows.width; ++x) {
      const uint8_t* px = in + static_cast<int64_t>(x) * rows.pixel_stride;
      dst[3 * x] = px[first];
      dst[3 * x + 1] = px[1];
      dst[3 * x + 2] = px[last];
    }
  }
}

void EncodeBlockRow(const LevelRows& rows, uint8_t* out) {
  // Red is working byte 2: channel 2, or channel 0 when swapped.
  const int red = rows.swap ? 0 : 2;
  const int blue = 2 - red;
  const int32_t blocks = (rows.width + 3) / 4;
  uint8_t rgba[kBlocksPerBatch * 64];
  uint32_t masks[kBlocksPerBatch];
  for (int32_t first = 0; first < blocks; first += kBlocksPerBatch) {
    const int count = blocks - first < kBlocksPerBatch ? blocks - first : kBlocksPerBatch;
    memset(rgba, 0, sizeof rgba);
    for (int b = 0; b < count; ++b) {
      uint8_t* block = rgba + 64 * b;
      uint32_t mask = 0;
      const int32_t x0 = 4 * (first + b);
      for (int32_t y = 0; y < rows.row_count; ++y) {
        for (int32_t dx = 0; dx < 4 && x0 + dx < rows.width; ++dx) {
          const uint8_t* px = rows.rows[y] + static_cast<int64_t>(x0 + dx) * rows.pixel_stride;
          uint8_t* texel = block + 4 * (4 * y + dx);
          texel[0] = px[red];
          texel[1] = px[1];
          texel[2] = px[blue];
          texel[3] = 255;
          mask |= 1u << (4 * y + dx);
        }
      }
      masks[b] = mask;
    }
    EncodeBC1Blocks(rgba, masks, count, out + 8 * static_cast<int64_t>(first));
  }
}
