// SSE2 building blocks shared by the SSE2 and AVX2 kernels: the palette is formed in
// registers, lane w holding the entry of weight w (bc1_kernels.h).
#pragma once

#include <emmintrin.h>

#include "dxt/bc1_color.h"

namespace bc1x86 {

// One channel's entries from its widened endpoints a8 (colour 0) and b8: multiply-add
// with the weights, then divide. x * 21846 >> 16 equals x / 3 for all x <= 765.
inline __m128i ChannelEntries(int a8, int b8, Bc1Mode mode) {
  const __m128i pair = _mm_set1_epi32(a8 | (b8 << 16));
  if (mode == Bc1Mode::kFour) {
    const __m128i sums = _mm_madd_epi16(pair, _mm_setr_epi16(0, 3, 1, 2, 2, 1, 3, 0));
    return _mm_mulhi_epu16(sums, _mm_set1_epi32(21846));
  }
  return _mm_srli_epi32(_mm_madd_epi16(pair, _mm_setr_epi16(0, 2, 1, 1, 2, 0, 0, 0)), 1);
}

inline __m128i EndpointEntries(const Bc1Endpoints& e, int c, Bc1Mode mode) {
  const int bits = kBc1ChannelBits[c];
  return ChannelEntries(Bc1Expand(e.c0[c], bits), Bc1Expand(e.c1[c], bits), mode);
}

// Entries as (red | green << 16) and blue lanes, the pairs the error kernels subtract.
inline __m128i RedGreen(__m128i r, __m128i g) {
  return _mm_or_si128(r, _mm_slli_epi32(g, 16));
}

inline __m128i ValidLanes(int count, int first) {
  return _mm_cmpgt_epi32(_mm_set1_epi32(count),
                         _mm_setr_epi32(first, first + 1, first + 2, first + 3));
}

inline int HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

}  // namespace bc1x86
