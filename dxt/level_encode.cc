#include "dxt/level_encode.h"

#include <bit>
#include <cstring>

#include "dxt/bc1_encoder.h"

namespace {

// Blocks gathered before the encoder is called, so a block row needs no heap.
constexpr int kBlocksPerBatch = 32;

static_assert(std::endian::native == std::endian::little, "texels are moved as 32-bit words");

}  // namespace

void CopyWorkingRows(const LevelRows& rows, uint8_t* out) {
  const int64_t rowBytes = static_cast<int64_t>(rows.width) * 3;
  for (int32_t y = 0; y < rows.rowCount; ++y) {
    const uint8_t* in = rows.rows[y];
    uint8_t* dst = out + y * rowBytes;
    if (rows.pixelStride == 3 && !rows.swap) {
      memcpy(dst, in, static_cast<size_t>(rowBytes));
      continue;
    }
    const int first = rows.swap ? 2 : 0;
    const int last = rows.swap ? 0 : 2;
    for (int32_t x = 0; x < rows.width; ++x) {
      const uint8_t* px = in + static_cast<int64_t>(x) * rows.pixelStride;
      dst[3 * x] = px[first];
      dst[3 * x + 1] = px[1];
      dst[3 * x + 2] = px[last];
    }
  }
}

namespace {

// A block inside four whole rows, by 32-bit moves: R, G, B then alpha 255, with
// the pixel's bytes 0 and 2 exchanged when kExchange.
template <int kStride, bool kExchange>
void GatherWholeBlock(const LevelRows& rows, int32_t x0, uint8_t* block) {
  for (int y = 0; y < 4; ++y) {
    const uint8_t* px = rows.rows[y] + static_cast<int64_t>(x0) * kStride;
    for (int i = 0; i < 4; ++i) {
      uint32_t v;
      if (kStride == 4 || i < 3) {
        memcpy(&v, px + i * kStride, 4);
      } else {
        // The last pixel of three-byte rows: its bytes end the block's 12.
        memcpy(&v, px + 8, 4);
        v >>= 8;
      }
      if (kExchange) v = (v & 0x0000FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
      v = (v & 0x00FFFFFFu) | 0xFF000000u;
      memcpy(block + 4 * (4 * y + i), &v, 4);
    }
  }
}

void GatherWholeBlock(const LevelRows& rows, int32_t x0, uint8_t* block) {
  if (rows.pixelStride == 3) {
    return rows.swap ? GatherWholeBlock<3, false>(rows, x0, block)
                     : GatherWholeBlock<3, true>(rows, x0, block);
  }
  return rows.swap ? GatherWholeBlock<4, false>(rows, x0, block)
                   : GatherWholeBlock<4, true>(rows, x0, block);
}

// Any other block: texels outside the rows or past the width stay zero and out
// of the mask.
uint32_t GatherPartBlock(const LevelRows& rows, int32_t x0, uint8_t* block) {
  // Red is working byte 2: channel 2, or channel 0 when swapped.
  const int red = rows.swap ? 0 : 2;
  const int blue = 2 - red;
  memset(block, 0, 64);
  uint32_t mask = 0;
  for (int32_t y = 0; y < rows.rowCount; ++y) {
    for (int32_t dx = 0; dx < 4 && x0 + dx < rows.width; ++dx) {
      const uint8_t* px = rows.rows[y] + static_cast<int64_t>(x0 + dx) * rows.pixelStride;
      uint8_t* texel = block + 4 * (4 * y + dx);
      texel[0] = px[red];
      texel[1] = px[1];
      texel[2] = px[blue];
      texel[3] = 255;
      mask |= 1u << (4 * y + dx);
    }
  }
  return mask;
}

}  // namespace

void EncodeBlockRow(const LevelRows& rows, uint8_t* out) {
  const int32_t blocks = (rows.width + 3) / 4;
  const bool wholeRows = rows.rowCount == 4 && (rows.pixelStride == 3 || rows.pixelStride == 4);
  uint8_t rgba[kBlocksPerBatch * 64];
  uint32_t masks[kBlocksPerBatch];
  for (int32_t first = 0; first < blocks; first += kBlocksPerBatch) {
    const int count = blocks - first < kBlocksPerBatch ? blocks - first : kBlocksPerBatch;
    for (int b = 0; b < count; ++b) {
      uint8_t* block = rgba + 64 * b;
      const int32_t x0 = 4 * (first + b);
      if (wholeRows && x0 + 4 <= rows.width) {
        GatherWholeBlock(rows, x0, block);
        masks[b] = 0xFFFF;
      } else {
        masks[b] = GatherPartBlock(rows, x0, block);
      }
    }
    EncodeBc1Blocks(rgba, masks, count, out + 8 * static_cast<int64_t>(first));
  }
}
