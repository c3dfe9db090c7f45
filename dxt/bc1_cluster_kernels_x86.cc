// The ordering search in SSE2, AVX2 and AVX-512 registers: lanes run consecutive
// pairs of one row, each lane keeps its own best (the first of equals, as the rows
// run in order), and the lanes' bests are reduced by value, then by the lowest
// (i, p). The float operations are the scalar loop's, one per lane.
#include "dxt/bc1_cluster_kernel_impls.h"

#ifdef BC1_HAVE_X86_KERNELS

#include <immintrin.h>

#include <cstring>

#include "dxt/bc1_cluster_tables.h"

namespace {

// Key of partition (i, p), increasing in the order of the scalar loop.
constexpr int Key(int i, int p) {
  // p stays below 256 even in lanes past the last pair (at most 153 + 15), so it never carries
  // into i. Partition (2, 5) has key 517, and 517 / 256 = 2, 517 % 256 = 5 give it back.
  return i * 256 + p;
}

// The best of lanes' values and keys: the largest value, then the lowest key.
void Reduce(const float* value, const int* key, int lanes, Bc1ClusterBest* best) {
  float v = 0.0f;
  int k = -1;
  for (int l = 0; l < lanes; ++l) {
    // Lanes do not follow the scalar order among themselves, so equal values need the key to
    // decide. Values 5, 7, 7 with keys 3, 270, 12 end at value 7, key 12, which is i = 0, p = 12.
    // A lane still at value 0 and key -1 is never taken.
    if (value[l] > v || (value[l] == v && k >= 0 && key[l] >= 0 && key[l] < k)) {
      v = value[l];
      k = key[l];
    }
  }
  // The empty case is kept apart because integer division truncates: -1 / 256 would give i = 0
  // rather than -1.
  if (k >= 0 && v > 0.0f) {
    *best = {v, k / 256, k % 256};
  } else {
    *best = {0.0f, -1, -1};
  }
}

// Left uninitialised by the searches until a MakePairs function fills it. A search reads whole
// registers and so reaches at most 15 entries past the last pair, inside the 16 that are cleared
// there.
struct alignas(64) Pairs {
  float pair[3][kBc1ClusterPairRoom];
};

// The target attribute lets one function use an instruction set the rest of the file is not
// compiled for. A helper needs the attribute too, both to use the intrinsics and to be inlined
// into its search.
#define BC1_SSE2 __attribute__((target("sse2")))
#define BC1_AVX2 __attribute__((target("avx2")))
#define BC1_AVX512 __attribute__((target("avx512f")))

// Row j of the pairs, prefix[j] + prefix[j..n], one register at a time; a row's
// last register runs into the next row, which is written after it, and the last
// row's into the room past the pairs, cleared at the end.
BC1_SSE2 void MakePairs4(const Bc1ClusterSums& s, Pairs* out) {
  for (int c = 0; c < 3; ++c) {
    int p = 0;
    for (int j = 0; j <= s.count; ++j) {
      const __m128 a = _mm_set1_ps(s.prefix[c][j]);
      // Rows must be written in ascending j, because each may spill up to three floats into the
      // next row's place. The loads may run past prefix[n], where the sums are zero by the
      // contract of Bc1ClusterSums.
      for (int k = j; k <= s.count; k += 4) {
        _mm_storeu_ps(out->pair[c] + p + (k - j), _mm_add_ps(a, _mm_loadu_ps(s.prefix[c] + k)));
      }
      p += s.count - j + 1;
    }
    // p is now the number of pairs. With n = 16 this clears entries 153 to 168, exactly the end of
    // the array.
    for (int q = 0; q < 16; q += 4) _mm_storeu_ps(out->pair[c] + p + q, _mm_setzero_ps());
  }
}

// Adds the squares in the order of the scalar Square, x and y before z: float addition rounds, so
// another grouping could change a value and with it the cut chosen.
BC1_SSE2 inline __m128 Square4(__m128 r, __m128 g, __m128 b, const Pairs& s, int p) {
  const __m128 x = _mm_add_ps(r, _mm_loadu_ps(s.pair[0] + p));
  const __m128 y = _mm_add_ps(g, _mm_loadu_ps(s.pair[1] + p));
  const __m128 z = _mm_add_ps(b, _mm_loadu_ps(s.pair[2] + p));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
}

BC1_SSE2 inline void Keep4(__m128 v, __m128i key, __m128* best, __m128i* bestKey) {
  // SSE2 has no blend, so the all-ones or all-zeros mask selects by and, andnot and or. It is
  // computed once, before best changes, so that value and key are replaced in the same lanes.
  // Equal values keep the earlier key.
  const __m128 better = _mm_cmpgt_ps(v, *best);
  *best = _mm_or_ps(_mm_and_ps(better, v), _mm_andnot_ps(better, *best));
  const __m128i b = _mm_castps_si128(better);
  *bestKey = _mm_or_si128(_mm_and_si128(b, key), _mm_andnot_si128(b, *bestKey));
}

BC1_SSE2 void SearchSse2(const Bc1ClusterSums& s, Bc1ClusterBest* four, Bc1ClusterBest* three) {
  Pairs pairs;
  MakePairs4(s, &pairs);
  const Bc1ClusterTable& t = Bc1ClusterTableFor(s.count);
  const int n = s.count;
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  alignas(16) float value[8];
  alignas(16) int key[8];
  __m128 best = _mm_setzero_ps(), other = best;
  __m128i bestKey = _mm_set1_epi32(-1), otherKey = bestKey;
  for (int i = 0; i <= n; ++i) {
    const float* f = t.four + t.offset[i];
    const __m128 r = _mm_set1_ps(s.prefix[0][i]), g = _mm_set1_ps(s.prefix[1][i]),
                 b = _mm_set1_ps(s.prefix[2][i]);
    // q counts within row i of the factors, first + q within the shared pair list. For n = 2 and i
    // = 1, first = 3 and len = 3: one register covers pairs (1, 1), (1, 2), (2, 2), and its fourth
    // lane meets a padding factor of 0, so its value cannot beat any best.
    const int first = t.start[i], len = t.pairs - first;
    for (int q = 0; q < len; q += 4) {
      const __m128 v = _mm_mul_ps(Square4(r, g, b, pairs, first + q), _mm_load_ps(f + q));
      Keep4(v, _mm_add_epi32(_mm_set1_epi32(Key(i, first + q)), lane), &best, &bestKey);
      // Two bests taken in turns: the comparisons of consecutive registers overlap.
      const __m128 tv = best;
      // The turns carry on from one row to the next. Each of the two still sees its keys in
      // ascending order, so the strict comparison leaves every lane with its lowest key among
      // equals.
      best = other;
      other = tv;
      const __m128i tk = bestKey;
      bestKey = otherKey;
      otherKey = tk;
    }
  }
  _mm_store_ps(value, best);
  _mm_store_si128(reinterpret_cast<__m128i*>(key), bestKey);
  _mm_store_ps(value + 4, other);
  _mm_store_si128(reinterpret_cast<__m128i*>(key + 4), otherKey);
  // Both sets of four lanes go in together, so it does not matter which of them the last swap left
  // in best.
  Reduce(value, key, 8, four);
  // Starts afresh for the three-colour cuts, which use a single running best; other still holds
  // four-colour results and is not read again.
  best = _mm_setzero_ps();
  bestKey = _mm_set1_epi32(-1);
  const __m128 zero = _mm_setzero_ps();
  for (int p = 0; p < t.pairs; p += 4) {
    // With zero in place of prefix[i], X is prefix[i] + prefix[j] of the three-colour pair p = (i,
    // j), which gives the weights 2, 1 and 0.
    const __m128 v = _mm_mul_ps(Square4(zero, zero, zero, pairs, p), _mm_loadu_ps(t.three + p));
    Keep4(v, _mm_add_epi32(_mm_set1_epi32(Key(0, p)), lane), &best, &bestKey);
  }
  _mm_store_ps(value, best);
  _mm_store_si128(reinterpret_cast<__m128i*>(key), bestKey);
  Reduce(value, key, 4, three);
}

BC1_AVX2 void MakePairs8(const Bc1ClusterSums& s, Pairs* out) {
  for (int c = 0; c < 3; ++c) {
    int p = 0;
    for (int j = 0; j <= s.count; ++j) {
      const __m256 a = _mm256_set1_ps(s.prefix[c][j]);
      // As in MakePairs4, ascending rows repair the spill, here up to seven floats.
      for (int k = j; k <= s.count; k += 8) {
        _mm256_storeu_ps(out->pair[c] + p + (k - j),
                         _mm256_add_ps(a, _mm256_loadu_ps(s.prefix[c] + k)));
      }
      p += s.count - j + 1;
    }
    _mm256_storeu_ps(out->pair[c] + p, _mm256_setzero_ps());
    _mm256_storeu_ps(out->pair[c] + p + 8, _mm256_setzero_ps());
  }
}

BC1_AVX2 inline __m256 Square8(__m256 r, __m256 g, __m256 b, const Pairs& s, int p) {
  const __m256 x = _mm256_add_ps(r, _mm256_loadu_ps(s.pair[0] + p));
  const __m256 y = _mm256_add_ps(g, _mm256_loadu_ps(s.pair[1] + p));
  const __m256 z = _mm256_add_ps(b, _mm256_loadu_ps(s.pair[2] + p));
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)),
                       _mm256_mul_ps(z, z));
}

BC1_AVX2 inline void Keep8(__m256 v, __m256i key, __m256* best, __m256i* bestKey) {
  // The ordered comparison is false for a NaN, as the scalar > is. The mask must be taken before
  // best is overwritten, since the keys are selected by it as well.
  const __m256 better = _mm256_cmp_ps(v, *best, _CMP_GT_OQ);
  *best = _mm256_blendv_ps(*best, v, better);
  *bestKey = _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(*bestKey), _mm256_castsi256_ps(key), better));
}

BC1_AVX2 void SearchAvx2(const Bc1ClusterSums& s, Bc1ClusterBest* four, Bc1ClusterBest* three) {
  Pairs pairs;
  MakePairs8(s, &pairs);
  const Bc1ClusterTable& t = Bc1ClusterTableFor(s.count);
  const int n = s.count;
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  alignas(32) float value[16];
  alignas(32) int key[16];
  __m256 best = _mm256_setzero_ps(), other = best;
  __m256i bestKey = _mm256_set1_epi32(-1), otherKey = bestKey;
  for (int i = 0; i <= n; ++i) {
    const float* f = t.four + t.offset[i];
    const __m256 r = _mm256_set1_ps(s.prefix[0][i]), g = _mm256_set1_ps(s.prefix[1][i]),
                 b = _mm256_set1_ps(s.prefix[2][i]);
    const int first = t.start[i], len = t.pairs - first;
    for (int q = 0; q < len; q += 8) {
      const __m256 v = _mm256_mul_ps(Square8(r, g, b, pairs, first + q), _mm256_load_ps(f + q));
      // The key of lane 0 plus the lane number gives each lane its own key, as all eight pairs
      // belong to the same i.
      Keep8(v, _mm256_add_epi32(_mm256_set1_epi32(Key(i, first + q)), lane), &best, &bestKey);
      // Two bests taken in turns: the comparisons of consecutive registers overlap.
      const __m256 tv = best;
      best = other;
      other = tv;
      const __m256i tk = bestKey;
      bestKey = otherKey;
      otherKey = tk;
    }
  }
  _mm256_store_ps(value, best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(key), bestKey);
  _mm256_store_ps(value + 8, other);
  _mm256_store_si256(reinterpret_cast<__m256i*>(key + 8), otherKey);
  // Sixteen lanes, eight from each running best; ties between the two are settled by the lowest
  // key.
  Reduce(value, key, 16, four);
  best = _mm256_setzero_ps();
  bestKey = _mm256_set1_epi32(-1);
  const __m256 zero = _mm256_setzero_ps();
  for (int p = 0; p < t.pairs; p += 8) {
    const __m256 v =
        _mm256_mul_ps(Square8(zero, zero, zero, pairs, p), _mm256_loadu_ps(t.three + p));
    Keep8(v, _mm256_add_epi32(_mm256_set1_epi32(Key(0, p)), lane), &best, &bestKey);
  }
  _mm256_store_ps(value, best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(key), bestKey);
  Reduce(value, key, 8, three);
}

BC1_AVX512 void MakePairs16(const Bc1ClusterSums& s, Pairs* out) {
  for (int c = 0; c < 3; ++c) {
    int p = 0;
    for (int j = 0; j <= s.count; ++j) {
      const __m512 a = _mm512_set1_ps(s.prefix[c][j]);
      // At n = 16 the last load starts at prefix[16] and ends at prefix[31], the final element, so
      // neither a larger n nor a shorter prefix array would fit this width.
      for (int k = j; k <= s.count; k += 16) {
        _mm512_storeu_ps(out->pair[c] + p + (k - j),
                         _mm512_add_ps(a, _mm512_loadu_ps(s.prefix[c] + k)));
      }
      p += s.count - j + 1;
    }
    _mm512_storeu_ps(out->pair[c] + p, _mm512_setzero_ps());
  }
}

BC1_AVX512 inline __m512 Square16(__m512 r, __m512 g, __m512 b, const Pairs& s, int p) {
  const __m512 x = _mm512_add_ps(r, _mm512_loadu_ps(s.pair[0] + p));
  const __m512 y = _mm512_add_ps(g, _mm512_loadu_ps(s.pair[1] + p));
  const __m512 z = _mm512_add_ps(b, _mm512_loadu_ps(s.pair[2] + p));
  return _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(x, x), _mm512_mul_ps(y, y)),
                       _mm512_mul_ps(z, z));
}

// Every lane the largest (smallest) of v's lanes. The values are never negative, so
// their bits order as integers do. (Masked forms with every lane set: GCC 12's
// unmasked ones warn of their undefined pass-through operand.)
BC1_AVX512 inline __m512i LanesMax(__m512i v) {
  constexpr __mmask16 kAll = 0xFFFF;
  // The shuffles exchange lanes 8, 4, 2 and then 1 apart, and each maximum doubles the number of
  // lanes a result covers, so after four steps every lane holds the maximum of all sixteen.
  v = _mm512_mask_max_epi32(v, kAll, v, _mm512_mask_shuffle_i32x4(v, kAll, v, v, 0x4E));
  v = _mm512_mask_max_epi32(v, kAll, v, _mm512_mask_shuffle_i32x4(v, kAll, v, v, 0xB1));
  v = _mm512_mask_max_epi32(v, kAll, v, _mm512_mask_shuffle_epi32(v, kAll, v, _MM_PERM_BADC));
  return _mm512_mask_max_epi32(v, kAll, v, _mm512_mask_shuffle_epi32(v, kAll, v, _MM_PERM_CDAB));
}

BC1_AVX512 inline __m512i LanesMin(__m512i v) {
  constexpr __mmask16 kAll = 0xFFFF;
  v = _mm512_mask_min_epi32(v, kAll, v, _mm512_mask_shuffle_i32x4(v, kAll, v, v, 0x4E));
  v = _mm512_mask_min_epi32(v, kAll, v, _mm512_mask_shuffle_i32x4(v, kAll, v, v, 0xB1));
  v = _mm512_mask_min_epi32(v, kAll, v, _mm512_mask_shuffle_epi32(v, kAll, v, _MM_PERM_BADC));
  return _mm512_mask_min_epi32(v, kAll, v, _mm512_mask_shuffle_epi32(v, kAll, v, _MM_PERM_CDAB));
}

// Reduce() of the lanes of a and b.
BC1_AVX512 inline void Reduce16(__m512 a, __m512i aKey, __m512 b, __m512i bKey,
                                Bc1ClusterBest* best) {
  const __m512i ai = _mm512_castps_si512(a), bi = _mm512_castps_si512(b);
  const __m512i top = LanesMax(_mm512_mask_max_epi32(ai, 0xFFFF, ai, bi));
  const int bits = _mm512_cvtsi512_si32(top);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  // Must return before the keys are looked at: when the top is 0, the lanes equal to it still
  // carry key -1, which would win the minimum and decode to i = 0.
  if (!(v > 0.0f)) {
    *best = {0.0f, -1, -1};
    return;
  }
  // Lanes below the top get the largest int in place of their key, so the minimum runs only over
  // the lanes that reached the top value. Real keys are far smaller, at most 16 * 256 plus a pair
  // index.
  const __m512i none = _mm512_set1_epi32(0x7FFFFFFF);
  const __m512i ka = _mm512_mask_mov_epi32(none, _mm512_cmpeq_epi32_mask(ai, top), aKey);
  const __m512i kb = _mm512_mask_mov_epi32(none, _mm512_cmpeq_epi32_mask(bi, top), bKey);
  const __m512i keys = _mm512_mask_min_epi32(ka, 0xFFFF, ka, kb);
  const int k = _mm512_cvtsi512_si32(LanesMin(keys));
  *best = {v, k / 256, k % 256};
}

BC1_AVX512 void SearchAvx512(const Bc1ClusterSums& s, Bc1ClusterBest* four, Bc1ClusterBest* three) {
  Pairs pairs;
  MakePairs16(s, &pairs);
  const Bc1ClusterTable& t = Bc1ClusterTableFor(s.count);
  const int n = s.count;
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512 best = _mm512_setzero_ps(), other = best;
  __m512i bestKey = _mm512_set1_epi32(-1), otherKey = bestKey;
  for (int i = 0; i <= n; ++i) {
    const float* f = t.four + t.offset[i];
    const __m512 r = _mm512_set1_ps(s.prefix[0][i]), g = _mm512_set1_ps(s.prefix[1][i]),
                 b = _mm512_set1_ps(s.prefix[2][i]);
    const int first = t.start[i], len = t.pairs - first;
    for (int q = 0; q < len; q += 16) {
      const __m512 v = _mm512_mul_ps(Square16(r, g, b, pairs, first + q), _mm512_load_ps(f + q));
      // Compared with the best of two registers ago, before the updates below; the one mask moves
      // both value and key.
      const __mmask16 better = _mm512_cmp_ps_mask(v, best, _CMP_GT_OQ);
      best = _mm512_mask_mov_ps(best, better, v);
      bestKey = _mm512_mask_mov_epi32(bestKey, better,
                                      _mm512_add_epi32(_mm512_set1_epi32(Key(i, first + q)), lane));
      // Two bests taken in turns: the comparisons of consecutive registers overlap.
      const __m512 tv = best;
      best = other;
      other = tv;
      const __m512i tk = bestKey;
      bestKey = otherKey;
      otherKey = tk;
    }
  }
  Reduce16(best, bestKey, other, otherKey, four);
  best = _mm512_setzero_ps();
  bestKey = _mm512_set1_epi32(-1);
  const __m512 zero = _mm512_setzero_ps();
  // The last register may extend past the pairs, where the factors are zero up to
  // kBc1ClusterPairRoom. For n = 2, one register holds the 6 pairs and ten lanes of value 0.
  for (int p = 0; p < t.pairs; p += 16) {
    const __m512 v =
        _mm512_mul_ps(Square16(zero, zero, zero, pairs, p), _mm512_loadu_ps(t.three + p));
    const __mmask16 better = _mm512_cmp_ps_mask(v, best, _CMP_GT_OQ);
    best = _mm512_mask_mov_ps(best, better, v);
    bestKey = _mm512_mask_mov_epi32(bestKey, better,
                                    _mm512_add_epi32(_mm512_set1_epi32(Key(0, p)), lane));
  }
  // Only one running best here, so it is passed twice; duplicates change neither the maximum nor
  // the lowest key.
  Reduce16(best, bestKey, best, bestKey, three);
}

}  // namespace

// Constants at namespace scope are local to their file unless declared extern first, so the
// declarations in bc1_cluster_kernel_impls.h are what let Bc1ClusterKernelsFor refer to these
// three.
const Bc1ClusterKernels kBc1ClusterSse2Kernels = {SearchSse2};
const Bc1ClusterKernels kBc1ClusterAvx2Kernels = {SearchAvx2};
const Bc1ClusterKernels kBc1ClusterAvx512Kernels = {SearchAvx512};

#endif
