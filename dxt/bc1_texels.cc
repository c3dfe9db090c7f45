/*
 * Splits a block of 16 RGBA texels into channel arrays and interleaved pairs, keeping those whose
 * mask bit is set and dropping alpha. A full mask can take a vector path that needs no compaction;
 * otherwise a scalar loop packs texel by texel. Both write every array entry and agree on a full
 * mask.
 */
#include "dxt/bc1_texels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int GatherBc1Texels(const uint8_t rgba[64], uint32_t validMask, Bc1Texels* out) {
#if defined(__SSE2__)
  if ((validMask & 0xFFFF) == 0xFFFF) {
    // Four texels per register, one per 32-bit lane: (r, g) and (b, 0) pairs are
    // masks and shifts away, the plain channels one pack further.
    const __m128i lo8 = _mm_set1_epi32(0xFF);
    __m128i r[4], g[4], b[4];
    for (int j = 0; j < 4; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba) + j);
      r[j] = _mm_and_si128(v, lo8);
      g[j] = _mm_and_si128(_mm_srli_epi32(v, 8), lo8);
      b[j] = _mm_and_si128(_mm_srli_epi32(v, 16), lo8);
      // Red fills the low half of each lane and green the high half, giving r, g in memory. The
      // aligned stores rely on the struct's alignas(32) and these 64-byte arrays.
      _mm_store_si128(reinterpret_cast<__m128i*>(out->rg) + j,
                      _mm_or_si128(r[j], _mm_slli_epi32(g[j], 16)));
      _mm_store_si128(reinterpret_cast<__m128i*>(out->bz) + j, b[j]);
      _mm_store_si128(reinterpret_cast<__m128i*>(out->rz) + j, r[j]);
      _mm_store_si128(reinterpret_cast<__m128i*>(out->gz) + j, g[j]);
    }
    for (int h = 0; h < 2; ++h) {
      // Lanes hold 0 to 255, so the pack's signed saturation never clips.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out->r) + h,
                       _mm_packs_epi32(r[2 * h], r[2 * h + 1]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out->g) + h,
                       _mm_packs_epi32(g[2 * h], g[2 * h + 1]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out->b) + h,
                       _mm_packs_epi32(b[2 * h], b[2 * h + 1]));
    }
    for (int i = 0; i < 16; ++i) out->pos[i] = static_cast<uint8_t>(i);
    out->count = 16;
    return 16;
  }
#endif
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    // Mask 0x0012 puts texels 1 and 4 in slots 0 and 1 and leaves n at 2.
    if (!(validMask & (1u << i))) continue;
    const int r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2];
    out->pos[n] = static_cast<uint8_t>(i);
    out->r[n] = static_cast<int16_t>(r);
    out->g[n] = static_cast<int16_t>(g);
    out->b[n] = static_cast<int16_t>(b);
    out->rg[2 * n] = static_cast<int16_t>(r);
    out->rg[2 * n + 1] = static_cast<int16_t>(g);
    out->bz[2 * n] = static_cast<int16_t>(b);
    out->bz[2 * n + 1] = 0;
    out->rz[2 * n] = static_cast<int16_t>(r);
    out->rz[2 * n + 1] = 0;
    out->gz[2 * n] = static_cast<int16_t>(g);
    out->gz[2 * n + 1] = 0;
    ++n;
  }
  // A zero pos here looks like block position 0, so only count tells unused slots apart.
  for (int i = n; i < 16; ++i) {
    out->pos[i] = 0;
    out->r[i] = out->g[i] = out->b[i] = 0;
    out->rg[2 * i] = out->rg[2 * i + 1] = out->bz[2 * i] = out->bz[2 * i + 1] = 0;
    out->rz[2 * i] = out->rz[2 * i + 1] = out->gz[2 * i] = out->gz[2 * i + 1] = 0;
  }
  out->count = n;
  return n;
}
