#include "dxt/level_encode.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define LEVEL_ENCODE_HAVE_SSSE3 1
#include <immintrin.h>
#endif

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

#ifdef LEVEL_ENCODE_HAVE_SSSE3
// The same by one 16-byte load per row, its bytes picked into texel order. The
// load reads 16 bytes from the block's first pixel: the caller keeps them inside
// the row.
template <int kStride, bool kExchange>
__attribute__((target("ssse3"))) void GatherWholeBlockSsse3Of(const LevelRows& rows, int32_t x0,
                                                              uint8_t* block) {
  constexpr int8_t r = kExchange ? 2 : 0, g = 1, b = kExchange ? 0 : 2, S = kStride;
  const __m128i pick = _mm_setr_epi8(r, g, b, -1, S + r, S + g, S + b, -1, 2 * S + r, 2 * S + g,
                                     2 * S + b, -1, 3 * S + r, 3 * S + g, 3 * S + b, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (int y = 0; y < 4; ++y) {
    const __m128i px = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(rows.rows[y] + static_cast<int64_t>(x0) * kStride));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * y),
                     _mm_or_si128(_mm_shuffle_epi8(px, pick), alpha));
  }
}

void GatherWholeBlockSsse3(const LevelRows& rows, int32_t x0, uint8_t* block) {
  if (rows.pixelStride == 3) {
    return rows.swap ? GatherWholeBlockSsse3Of<3, false>(rows, x0, block)
                     : GatherWholeBlockSsse3Of<3, true>(rows, x0, block);
  }
  return rows.swap ? GatherWholeBlockSsse3Of<4, false>(rows, x0, block)
                   : GatherWholeBlockSsse3Of<4, true>(rows, x0, block);
}

bool HaveSsse3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}
#endif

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
#ifdef LEVEL_ENCODE_HAVE_SSSE3
  // Pixels from a block's first that its 16-byte loads span (with three-byte
  // pixels the last 4 bytes belong to the next two); 0: no vector loads.
  const int32_t vectorPixels = wholeRows && HaveSsse3() ? (rows.pixelStride == 4 ? 4 : 6) : 0;
#endif
  for (int32_t first = 0; first < blocks; first += kBlocksPerBatch) {
    const int count = blocks - first < kBlocksPerBatch ? blocks - first : kBlocksPerBatch;
    for (int b = 0; b < count; ++b) {
      uint8_t* block = rgba + 64 * b;
      const int32_t x0 = 4 * (first + b);
      if (wholeRows && x0 + 4 <= rows.width) {
#ifdef LEVEL_ENCODE_HAVE_SSSE3
        if (vectorPixels > 0 && x0 + vectorPixels <= rows.width) {
          GatherWholeBlockSsse3(rows, x0, block);
          masks[b] = 0xFFFF;
          continue;
        }
#endif
        GatherWholeBlock(rows, x0, block);
        masks[b] = 0xFFFF;
      } else {
        masks[b] = GatherPartBlock(rows, x0, block);
      }
    }
    EncodeBc1Blocks(rgba, masks, count, out + 8 * static_cast<int64_t>(first));
  }
}
