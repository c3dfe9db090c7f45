#include "dxt/bc1_kernel_impls.h"

#ifdef BC1_HAVE_X86_KERNELS

#include <immintrin.h>

#include <climits>

#include "dxt/bc1_kernel_x86.h"

namespace {

struct Texels {
  __m256i rg[2], bz[2];  // eight texels per register, one per 32-bit lane
};

__attribute__((target("avx2"))) inline Texels LoadTexels(const Bc1Texels& t) {
  Texels x;
  for (int j = 0; j < 2; ++j) {
    x.rg[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.rg) + j);
    x.bz[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bz) + j);
  }
  return x;
}

// As the SSE2 kernel, eight texels at a time.
template <bool kWeights>
__attribute__((target("avx2"))) inline int PaletteError(const Texels& x, int count, __m128i rg128,
                                                        __m128i b128, int entries, int16_t* w) {
  const __m256i rg = _mm256_broadcastsi128_si256(rg128);
  const __m256i b = _mm256_broadcastsi128_si256(b128);
  const __m256i prg[4] = {_mm256_shuffle_epi32(rg, 0x00), _mm256_shuffle_epi32(rg, 0x55),
                          _mm256_shuffle_epi32(rg, 0xAA), _mm256_shuffle_epi32(rg, 0xFF)};
  const __m256i pb[4] = {_mm256_shuffle_epi32(b, 0x00), _mm256_shuffle_epi32(b, 0x55),
                         _mm256_shuffle_epi32(b, 0xAA), _mm256_shuffle_epi32(b, 0xFF)};
  __m256i best[2], bestK[2];
  for (int j = 0; j < 2; ++j) bestK[j] = _mm256_setzero_si256();
  for (int k = 0; k < entries; ++k) {
    for (int j = 0; j < 2; ++j) {
      const __m256i d1 = _mm256_sub_epi16(x.rg[j], prg[k]);
      const __m256i d2 = _mm256_sub_epi16(x.bz[j], pb[k]);
      const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(d1, d1), _mm256_madd_epi16(d2, d2));
      if (k == 0) {
        best[j] = d;
        continue;
      }
      if (kWeights) {
        bestK[j] =
            _mm256_blendv_epi8(bestK[j], _mm256_set1_epi32(k), _mm256_cmpgt_epi32(best[j], d));
      }
      best[j] = _mm256_min_epi32(best[j], d);
    }
  }
  const __m256i n = _mm256_set1_epi32(count);
  const __m256i valid0 = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i valid1 = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15));
  const __m256i sum8 =
      _mm256_add_epi32(_mm256_and_si256(best[0], valid0), _mm256_and_si256(best[1], valid1));
  if (kWeights) {
    // packs works within 128-bit halves: texels 0-3, 8-11, 4-7, 12-15 before the permute.
    const __m256i packed =
        _mm256_packs_epi32(_mm256_and_si256(bestK[0], valid0), _mm256_and_si256(bestK[1], valid1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return bc1x86::HorizontalSum(
      _mm_add_epi32(_mm256_castsi256_si128(sum8), _mm256_extracti128_si256(sum8, 1)));
}

__attribute__((target("avx2"))) int Error(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                                          int16_t* w) {
  const Texels x = LoadTexels(t);
  const __m128i rg =
      bc1x86::RedGreen(bc1x86::EndpointEntries(e, 0, mode), bc1x86::EndpointEntries(e, 1, mode));
  const __m128i b = bc1x86::EndpointEntries(e, 2, mode);
  const int entries = mode == Bc1Mode::kFour ? 4 : 3;
  return w ? PaletteError<true>(x, t.count, rg, b, entries, w)
           : PaletteError<false>(x, t.count, rg, b, entries, nullptr);
}

// A neighbour changes one channel, so each texel's squared distance to entry k from
// the other two channels is shared by its four candidates; only the changed channel's
// term is recomputed.
__attribute__((target("avx2"))) void Neighbours(const Bc1Texels& t, const Bc1Endpoints& e,
                                                Bc1Mode mode, int errors[12]) {
  __m256i x[3][2];
  for (int j = 0; j < 2; ++j) {
    x[0][j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.rz) + j);
    x[1][j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.gz) + j);
    x[2][j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bz) + j);
  }
  const int entries = mode == Bc1Mode::kFour ? 4 : 3;
  __m256i part[3][4][2];  // channel, entry, register: squared distance in that channel
  for (int c = 0; c < 3; ++c) {
    const __m256i base = _mm256_broadcastsi128_si256(bc1x86::EndpointEntries(e, c, mode));
    const __m256i ek[4] = {_mm256_shuffle_epi32(base, 0x00), _mm256_shuffle_epi32(base, 0x55),
                           _mm256_shuffle_epi32(base, 0xAA), _mm256_shuffle_epi32(base, 0xFF)};
    for (int k = 0; k < entries; ++k) {
      for (int j = 0; j < 2; ++j) {
        const __m256i d = _mm256_sub_epi16(x[c][j], ek[k]);
        part[c][k][j] = _mm256_madd_epi16(d, d);
      }
    }
  }
  const __m256i n = _mm256_set1_epi32(t.count);
  const __m256i valid0 = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i valid1 = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15));
  for (int c = 0; c < 3; ++c) {
    const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
    __m256i others[4][2];
    for (int k = 0; k < entries; ++k) {
      for (int j = 0; j < 2; ++j) {
        others[k][j] = _mm256_add_epi32(part[c1][k][j], part[c2][k][j]);
      }
    }
    const int bits = kBc1ChannelBits[c];
    for (int m = 0; m < 4; ++m) {
      int q0 = e.c0[c], q1 = e.c1[c];
      int& q = m < 2 ? q0 : q1;
      q += m % 2 ? 1 : -1;
      if (q < 0 || q > kBc1ChannelMax[c]) {
        errors[4 * c + m] = INT_MAX;
        continue;
      }
      const __m256i moved = _mm256_broadcastsi128_si256(
          bc1x86::ChannelEntries(Bc1Expand(q0, bits), Bc1Expand(q1, bits), mode));
      const __m256i mk[4] = {_mm256_shuffle_epi32(moved, 0x00), _mm256_shuffle_epi32(moved, 0x55),
                             _mm256_shuffle_epi32(moved, 0xAA), _mm256_shuffle_epi32(moved, 0xFF)};
      __m256i best[2];
      for (int k = 0; k < entries; ++k) {
        for (int j = 0; j < 2; ++j) {
          const __m256i d1 = _mm256_sub_epi16(x[c][j], mk[k]);
          const __m256i d = _mm256_add_epi32(others[k][j], _mm256_madd_epi16(d1, d1));
          best[j] = k == 0 ? d : _mm256_min_epi32(best[j], d);
        }
      }
      const __m256i sum8 =
          _mm256_add_epi32(_mm256_and_si256(best[0], valid0), _mm256_and_si256(best[1], valid1));
      errors[4 * c + m] = bc1x86::HorizontalSum(
          _mm_add_epi32(_mm256_castsi256_si128(sum8), _mm256_extracti128_si256(sum8, 1)));
    }
  }
}

}  // namespace

const Bc1Kernels kBc1Avx2Kernels = {Error, Neighbours, Bc1Sse2Moments, Bc1Sse2WeightMoments,
                                    Bc1Sse2Project};

#endif  // BC1_HAVE_X86_KERNELS
