/*
 * Measures how far a block's texels lie from the palette that a pair of quantised endpoints
 * produces. The public functions expand the endpoints into a palette, then hand it with the texels
 * to a kernel reached through a function pointer. The kernels keep one contract: squared distances
 * in integers, the lowest index on ties, and nothing counted from position t.count on. The scalar
 * kernel reads t.r, t.g and t.b while the SIMD ones read the interleaved t.rg and t.bz, so both
 * layouts must hold the same texels for the results to agree.
 */
#include "dxt/bc1_eval.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BC1_X86 1
#else
#define BC1_X86 0
#endif

namespace {

struct Palette {
  int r[4], g[4], b[4];
  // Bounds the kernels' search: 3 in three-colour mode, so entry 3 is filled in but not matched.
  int entries;
};

Palette MakePalette(const Bc1Endpoints& e, Bc1Mode mode) {
  Palette p;
  const int r0 = Bc1Expand(e.c0[0], 5), r1 = Bc1Expand(e.c1[0], 5);
  const int g0 = Bc1Expand(e.c0[1], 6), g1 = Bc1Expand(e.c1[1], 6);
  const int b0 = Bc1Expand(e.c0[2], 5), b1 = Bc1Expand(e.c1[2], 5);
  for (int k = 0; k < 4; ++k) {
    p.r[k] = Bc1PaletteEntry(r0, r1, mode, k);
    p.g[k] = Bc1PaletteEntry(g0, g1, mode, k);
    p.b[k] = Bc1PaletteEntry(b0, b1, mode, k);
  }
  p.entries = mode == Bc1Mode::kFour ? 4 : 3;
  return p;
}

int ScalarKernel(const Bc1Texels& t, const Palette& p, uint8_t* idx) {
  int total = 0;
  for (int i = 0; i < t.count; ++i) {
    // Above the largest possible distance, 3 * 255^2 = 195075, so entry 0 always replaces it.
    int best = 1 << 30;
    int bestK = 0;
    for (int k = 0; k < p.entries; ++k) {
      const int dr = t.r[i] - p.r[k];
      const int dg = t.g[i] - p.g[k];
      const int db = t.b[i] - p.b[k];
      const int d = dr * dr + dg * dg + db * db;
      // Strictly less, so that an equal later entry does not displace a lower index.
      if (d < best) {
        best = d;
        bestK = k;
      }
    }
    if (idx) idx[i] = static_cast<uint8_t>(bestK);
    total += best;
  }
  return total;
}

#if BC1_X86

// Lanes hold texels; (r, g) and (b, 0) int16 pairs multiply-add to 32-bit squared
// distances, which stay exact (at most 3 * 255^2 per texel, 16 texels).
int Sse2Kernel(const Bc1Texels& t, const Palette& p, uint8_t* idx) {
  __m128i rg[4], bz[4], best[4], bestK[4];
  for (int j = 0; j < 4; ++j) {
    // Aligned loads of all 16 lanes whatever t.count is: both arrays must be 16-byte aligned and
    // readable to their end.
    rg[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.rg) + j);
    bz[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.bz) + j);
    bestK[j] = _mm_setzero_si128();
  }
  for (int k = 0; k < p.entries; ++k) {
    // Green goes in the high half and red in the low half to match the texel pairs; red 1 and
    // green 2 give 0x00020001.
    const __m128i prg = _mm_set1_epi32((p.g[k] << 16) | p.r[k]);
    const __m128i pb = _mm_set1_epi32(p.b[k]);
    const __m128i kk = _mm_set1_epi32(k);
    for (int j = 0; j < 4; ++j) {
      const __m128i d1 = _mm_sub_epi16(rg[j], prg);
      const __m128i d2 = _mm_sub_epi16(bz[j], pb);
      // Each multiply-add squares a pair and sums it: differences of 3 and 4 give 25. The second
      // adds blue's square and a zero.
      const __m128i d = _mm_add_epi32(_mm_madd_epi16(d1, d1), _mm_madd_epi16(d2, d2));
      // The first entry seeds best, which holds nothing before this; bestK is already 0.
      if (k == 0) {
        best[j] = d;
        continue;
      }
      const __m128i closer = _mm_cmpgt_epi32(best[j], d);
      best[j] = _mm_or_si128(_mm_and_si128(closer, d), _mm_andnot_si128(closer, best[j]));
      bestK[j] = _mm_or_si128(_mm_and_si128(closer, kk), _mm_andnot_si128(closer, bestK[j]));
    }
  }
  __m128i sum = _mm_setzero_si128();
  const __m128i count = _mm_set1_epi32(t.count);
  for (int j = 0; j < 4; ++j) {
    const __m128i lane = _mm_setr_epi32(4 * j, 4 * j + 1, 4 * j + 2, 4 * j + 3);
    // Clears lanes past the last texel, which would otherwise add to the error: with t.count 6,
    // the second register keeps lanes 4 and 5 and drops 6 and 7.
    sum = _mm_add_epi32(sum, _mm_and_si128(best[j], _mm_cmpgt_epi32(count, lane)));
  }
  // Adds the swapped halves, then the swapped neighbours, leaving the total in every lane.
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  if (idx) {
    alignas(16) int32_t k[16];
    for (int j = 0; j < 4; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(k) + j, bestK[j]);
    for (int i = 0; i < t.count; ++i) idx[i] = static_cast<uint8_t>(k[i]);
  }
  return _mm_cvtsi128_si32(sum);
}

// The target attribute lets this one function use AVX2 in a file built without it, so it may run
// only after a processor check.
__attribute__((target("avx2"))) int Avx2Kernel(const Bc1Texels& t, const Palette& p, uint8_t* idx) {
  __m256i rg[2], bz[2], best[2], bestK[2];
  for (int j = 0; j < 2; ++j) {
    rg[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.rg) + j);
    bz[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bz) + j);
    bestK[j] = _mm256_setzero_si256();
  }
  for (int k = 0; k < p.entries; ++k) {
    const __m256i prg = _mm256_set1_epi32((p.g[k] << 16) | p.r[k]);
    const __m256i pb = _mm256_set1_epi32(p.b[k]);
    const __m256i kk = _mm256_set1_epi32(k);
    for (int j = 0; j < 2; ++j) {
      const __m256i d1 = _mm256_sub_epi16(rg[j], prg);
      const __m256i d2 = _mm256_sub_epi16(bz[j], pb);
      const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(d1, d1), _mm256_madd_epi16(d2, d2));
      if (k == 0) {
        best[j] = d;
        continue;
      }
      // The index must be chosen before best is lowered, since the comparison needs the old
      // distance.
      bestK[j] = _mm256_blendv_epi8(bestK[j], kk, _mm256_cmpgt_epi32(best[j], d));
      best[j] = _mm256_min_epi32(best[j], d);
    }
  }
  const __m256i count = _mm256_set1_epi32(t.count);
  const __m256i lane0 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i lane1 = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i sum8 =
      _mm256_add_epi32(_mm256_and_si256(best[0], _mm256_cmpgt_epi32(count, lane0)),
                       _mm256_and_si256(best[1], _mm256_cmpgt_epi32(count, lane1)));
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sum8), _mm256_extracti128_si256(sum8, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  if (idx) {
    alignas(32) int32_t k[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(k), bestK[0]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(k) + 1, bestK[1]);
    for (int i = 0; i < t.count; ++i) idx[i] = static_cast<uint8_t>(k[i]);
  }
  return _mm_cvtsi128_si32(sum);
}

#endif  // BC1_X86

using KernelFn = int (*)(const Bc1Texels&, const Palette&, uint8_t*);

// Depends on the build alone and does not ask the processor; kernels not built in fall back to the
// scalar one.
KernelFn KernelFor(Bc1Kernel kernel) {
  switch (kernel) {
#if BC1_X86
    case Bc1Kernel::kSse2:
      return Sse2Kernel;
    case Bc1Kernel::kAvx2:
      return Avx2Kernel;
#endif
    default:
      return ScalarKernel;
  }
}

KernelFn FastestKernel() {
  // Initialised once, on the first call, and thread-safe as a local static; later calls skip the
  // processor queries.
  static const KernelFn fastest = [] {
    if (Bc1KernelAvailable(Bc1Kernel::kAvx2)) return KernelFor(Bc1Kernel::kAvx2);
    if (Bc1KernelAvailable(Bc1Kernel::kSse2)) return KernelFor(Bc1Kernel::kSse2);
    return KernelFor(Bc1Kernel::kScalar);
  }();
  return fastest;
}

}  // namespace

bool Bc1KernelAvailable(Bc1Kernel kernel) {
  switch (kernel) {
    case Bc1Kernel::kScalar:
      return true;
#if BC1_X86
    case Bc1Kernel::kSse2:
      return true;
    case Bc1Kernel::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

int EvaluateBc1(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, uint8_t* idx) {
  return FastestKernel()(t, MakePalette(e, mode), idx);
}

void EvaluateBc1Many(const Bc1Texels& t, const Bc1Endpoints* ends, int n, Bc1Mode mode,
                     int* errors) {
  // Fetched once for all pairs; the null index pointer makes the kernel skip writing indices.
  const KernelFn kernel = FastestKernel();
  for (int j = 0; j < n; ++j) errors[j] = kernel(t, MakePalette(ends[j], mode), nullptr);
}

int EvaluateBc1With(Bc1Kernel kernel, const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                    uint8_t* idx) {
  return KernelFor(kernel)(t, MakePalette(e, mode), idx);
}
