// texelMoves (bc1_kernels.h) with AVX2, for the AVX2 and AVX-512 tables: the texels'
// distances on 16-bit pairs, each channel's nine lanes in two registers of 32-bit
// errors (lanes 9-15 outside), the moves' changes added a register at a time.
#include "dxt/bc1_kernel_impls.h"

#ifdef BC1_HAVE_X86_KERNELS

#include <immintrin.h>

#include <climits>

#include "dxt/bc1_texel_moves.h"

// Looks for a lower block error by moving one or two texels to a neighbouring weight while
// shifting each endpoint channel by at most one. The distances at the current endpoints rank the
// moves, and the four cheapest are kept. Counts and channel sums per weight then give each
// channel's error in nine endpoint lanes without visiting the texels again, and each kept move
// becomes a correction per lane. Single moves and pairs are judged by base plus corrections, and
// the winner's lanes are turned into endpoints.
#define BC1_AVX2 __attribute__((target("avx2")))

namespace {

using bc1texel::kLanes;
using bc1texel::kOutside;
using bc1texel::kTaken;

// Folds 64-bit halves, then neighbours, then the two 128-bit halves, until lane 0 holds the
// minimum.
BC1_AVX2 inline int Least(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  return _mm256_cvtsi256_si32(v);
}

// The four sums of v[0..3]'s lanes.
BC1_AVX2 inline void Sums4(const __m256i v[4], int out[4]) {
  // hadd works within 128-bit halves, so each half ends with partial sums of v[0..3] in order and
  // adding the halves completes them.
  const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

// Masks must be all ones or all zeros per lane, since the blend goes by each byte's top bit.
BC1_AVX2 inline __m256i Select(__m256i no, __m256i yes, __m256i mask) {
  return _mm256_blendv_epi8(no, yes, mask);
}

}  // namespace

// Weights in w count thirds of colour 0 and must lie in 0..3 for the first count texels. Writes
// out only when the lowest error is below bound; otherwise returns bound and leaves out untouched.
// The aligned loads need t's arrays on 32-byte boundaries, while w may lie anywhere.
BC1_AVX2 int Bc1Avx2TexelMoves(const Bc1Texels& t, const Bc1Endpoints& e, const int16_t w[16],
                               int bound, Bc1Endpoints* out) {
  const int n = t.count;
  int pal[3][4];
  for (int c = 0; c < 3; ++c) {
    const int a8 = Bc1Expand(e.c0[c], kBc1ChannelBits[c]);
    const int b8 = Bc1Expand(e.c1[c], kBc1ChannelBits[c]);
    for (int j = 0; j < 4; ++j) pal[c][j] = (j * a8 + (3 - j) * b8) / 3;
  }
  // Each texel's squared distance to each entry at e, texels 0-7 and 8-15.
  const __m256i rg[2] = {_mm256_load_si256(reinterpret_cast<const __m256i*>(t.rg)),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(t.rg + 16))};
  const __m256i bz[2] = {_mm256_load_si256(reinterpret_cast<const __m256i*>(t.bz)),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bz + 16))};
  __m256i d[4][2];
  for (int j = 0; j < 4; ++j) {
    // Red in the low half and green in the high half of each 32-bit lane, so one subtract and madd
    // gives both squares summed.
    const __m256i prg = _mm256_set1_epi32((pal[1][j] << 16) | pal[0][j]);
    const __m256i pbz = _mm256_set1_epi32(pal[2][j]);
    for (int h = 0; h < 2; ++h) {
      const __m256i u = _mm256_sub_epi16(rg[h], prg), v = _mm256_sub_epi16(bz[h], pbz);
      d[j][h] = _mm256_add_epi32(_mm256_madd_epi16(u, u), _mm256_madd_epi16(v, v));
    }
  }
  // The moves' keys, cost << 5 | slot: down moves in key[0..1], up moves in key[2..3].
  const __m256i none = _mm256_set1_epi32(INT_MAX);
  __m256i key[4];
  for (int h = 0; h < 2; ++h) {
    const __m256i wh =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * h)));
    const __m256i is0 = _mm256_cmpeq_epi32(wh, _mm256_setzero_si256());
    const __m256i is1 = _mm256_cmpeq_epi32(wh, _mm256_set1_epi32(1));
    const __m256i is2 = _mm256_cmpeq_epi32(wh, _mm256_set1_epi32(2));
    const __m256i is3 = _mm256_cmpeq_epi32(wh, _mm256_set1_epi32(3));
    const __m256i cur = Select(Select(Select(d[3][h], d[0][h], is0), d[1][h], is1), d[2][h], is2);
    // For weight 0 this is a leftover value, as above is for weight 3; the key masks discard both.
    const __m256i below = Select(Select(d[2][h], d[0][h], is1), d[1][h], is2);
    const __m256i above = Select(Select(d[1][h], d[2][h], is1), d[3][h], is2);
    const __m256i texel =
        _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(8 * h));
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), texel);
    const __m256i slot = _mm256_add_epi32(texel, texel);
    // The shifted cost leaves five zero bits for the slot, negative costs included: cost -3 in
    // slot 6 gives -90, and -90 & 31 is 6. Equal costs order by slot.
    const __m256i down = _mm256_or_si256(_mm256_slli_epi32(_mm256_sub_epi32(below, cur), 5), slot);
    const __m256i up = _mm256_or_si256(_mm256_slli_epi32(_mm256_sub_epi32(above, cur), 5),
                                       _mm256_add_epi32(slot, _mm256_set1_epi32(1)));
    key[h] = Select(none, down, _mm256_andnot_si256(is0, inside));
    key[2 + h] = Select(none, up, _mm256_andnot_si256(is3, inside));
  }
  int slot[kTaken];
  int taken = 0;
  for (; taken < kTaken; ++taken) {
    const __m256i least0 =
        _mm256_min_epi32(_mm256_min_epi32(key[0], key[1]), _mm256_min_epi32(key[2], key[3]));
    const int least = Least(least0);
    // Fewer than four moves may exist: a lone texel at weight 0 can only go up.
    if (least == INT_MAX) break;
    slot[taken] = least & 31;
    const __m256i l = _mm256_set1_epi32(least);
    // Slots make the keys distinct, so equality removes just the move taken.
    for (int q = 0; q < 4; ++q) key[q] = Select(key[q], none, _mm256_cmpeq_epi32(key[q], l));
  }
  if (taken == 0) return bound;
  // Each entry's count and channel sums under w.
  int count[4], sum[3][4], squares[4];
  {
    const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.r));
    const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.g));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.b));
    const __m256i valid =
        _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(n)),
                           _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m256i one = _mm256_set1_epi16(1);
    __m256i sr[4], sg[4], sb[4];
    for (int j = 0; j < 4; ++j) {
      const __m256i m = _mm256_and_si256(
          valid, _mm256_cmpeq_epi16(wv, _mm256_set1_epi16(static_cast<int16_t>(j))));
      // movemask gives two bits per 16-bit lane, hence the halving.
      count[j] = __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(m))) >> 1;
      sr[j] = _mm256_madd_epi16(_mm256_and_si256(r, m), one);
      sg[j] = _mm256_madd_epi16(_mm256_and_si256(g, m), one);
      sb[j] = _mm256_madd_epi16(_mm256_and_si256(b, m), one);
    }
    Sums4(sr, sum[0]);
    Sums4(sg, sum[1]);
    Sums4(sb, sum[2]);
    // These squares take all sixteen lanes without the mask, so lanes past n have to be zero for
    // them to fit the masked sums. The fourth vector only fills Sums4's last place.
    const __m256i sq[4] = {_mm256_madd_epi16(r, r), _mm256_madd_epi16(g, g),
                           _mm256_madd_epi16(b, b), _mm256_setzero_si256()};
    Sums4(sq, squares);
  }
  // Lanes k = 0..8 of each channel (k / 3 - 1 on colour 0, k % 3 - 1 on colour 1).
  const __m256i da[2] = {_mm256_setr_epi32(-1, -1, -1, 0, 0, 0, 1, 1),
                         _mm256_setr_epi32(1, 0, 0, 0, 0, 0, 0, 0)};
  const __m256i db[2] = {_mm256_setr_epi32(-1, 0, 1, -1, 0, 1, -1, 0),
                         _mm256_setr_epi32(1, 0, 0, 0, 0, 0, 0, 0)};
  const __m256i unused[2] = {_mm256_setzero_si256(),
                             _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1)};
  const __m256i third = _mm256_set1_epi32(43691);  // x / 3 = x * 43691 >> 17 for x < 2^16
  const __m256i zero = _mm256_setzero_si256();
  __m256i p[3][4][2], base[3][2];
  for (int c = 0; c < 3; ++c) {
    const __m256i top = _mm256_set1_epi32(kBc1ChannelMax[c]);
    // Shifts that widen by repeating the top bits: 5-bit 16 becomes 128 | 4 = 132, 6-bit 63
    // becomes 252 | 3 = 255.
    const int up = c == 1 ? 2 : 3, down = c == 1 ? 4 : 2;
    for (int h = 0; h < 2; ++h) {
      const __m256i a = _mm256_add_epi32(_mm256_set1_epi32(e.c0[c]), da[h]);
      const __m256i b = _mm256_add_epi32(_mm256_set1_epi32(e.c1[c]), db[h]);
      const __m256i outside = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpgt_epi32(zero, a), _mm256_cmpgt_epi32(zero, b)),
          _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(a, top), _mm256_cmpgt_epi32(b, top)),
                          unused[h]));
      // Outside lanes are computed at clamped endpoints, which keeps their corrections small
      // enough that kOutside stays above any real error.
      const __m256i ac = _mm256_max_epi32(_mm256_min_epi32(a, top), zero);
      const __m256i bc = _mm256_max_epi32(_mm256_min_epi32(b, top), zero);
      const __m256i a8 = _mm256_or_si256(_mm256_slli_epi32(ac, up), _mm256_srli_epi32(ac, down));
      const __m256i b8 = _mm256_or_si256(_mm256_slli_epi32(bc, up), _mm256_srli_epi32(bc, down));
      p[c][0][h] = b8;
      p[c][1][h] = _mm256_srli_epi32(
          _mm256_mullo_epi32(_mm256_add_epi32(a8, _mm256_add_epi32(b8, b8)), third), 17);
      p[c][2][h] = _mm256_srli_epi32(
          _mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(a8, a8), b8), third), 17);
      p[c][3][h] = a8;
      __m256i err = _mm256_set1_epi32(squares[c]);
      for (int j = 0; j < 4; ++j) {
        // The sum of (x - p)^2 expanded: texels 10 and 20 at p = 15 give 500 + 15 * (2 * 15 - 2 *
        // 30) = 50, which is 25 + 25.
        const __m256i f =
            _mm256_sub_epi32(_mm256_mullo_epi32(p[c][j][h], _mm256_set1_epi32(count[j])),
                             _mm256_set1_epi32(2 * sum[c][j]));
        err = _mm256_add_epi32(err, _mm256_mullo_epi32(p[c][j][h], f));
      }
      base[c][h] = Select(err, _mm256_set1_epi32(kOutside), outside);
    }
  }
  // A move's change of each lane's error, (q - f)(q + f - 2x) per channel.
  __m256i delta[kTaken][3][2];
  int texel[kTaken];
  const int16_t* x[3] = {t.r, t.g, t.b};
  for (int m = 0; m < taken; ++m) {
    const int i = bc1texel::MovedTexel(slot[m]), from = w[i], to = bc1texel::MovedTo(slot[m], from);
    texel[m] = i;
    for (int c = 0; c < 3; ++c) {
      const __m256i twice = _mm256_set1_epi32(2 * x[c][i]);
      for (int h = 0; h < 2; ++h) {
        const __m256i f = p[c][from][h], q = p[c][to][h];
        // For value 150 moved from entry 85 to 170: 85 * (255 - 300) = -3825, the same as 20^2 -
        // 65^2.
        delta[m][c][h] = _mm256_mullo_epi32(_mm256_sub_epi32(q, f),
                                            _mm256_sub_epi32(_mm256_add_epi32(q, f), twice));
      }
    }
  }
  // The single moves in the order taken, then the pairs (m, u), m < u, of two texels.
  int best = bound, bestM = -1, bestU = -1;
  // Equal indices mark a single move. Four singles and at most six pairs fill the ten places.
  int pairs[kTaken * (kTaken + 1) / 2][2];
  int candidates = 0;
  for (int m = 0; m < taken; ++m) {
    pairs[candidates][0] = m;
    pairs[candidates++][1] = m;
  }
  for (int m = 0; m < taken; ++m) {
    for (int u = m + 1; u < taken; ++u) {
      // Both moves of one texel start from the same weight, so their corrections cannot be added.
      if (texel[m] == texel[u]) continue;
      pairs[candidates][0] = m;
      pairs[candidates++][1] = u;
    }
  }
  for (int k = 0; k < candidates; ++k) {
    const int m = pairs[k][0], u = pairs[k][1];
    int total = 0;
    for (int c = 0; c < 3; ++c) {
      __m256i v0 = _mm256_add_epi32(base[c][0], delta[m][c][0]);
      __m256i v1 = _mm256_add_epi32(base[c][1], delta[m][c][1]);
      if (u != m) {
        v0 = _mm256_add_epi32(v0, delta[u][c][0]);
        v1 = _mm256_add_epi32(v1, delta[u][c][1]);
      }
      // A channel's error depends on its own two endpoints alone, so the three minima add up to
      // the best of all 9 * 9 * 9 lane choices.
      total += Least(_mm256_min_epi32(v0, v1));
    }
    // Strict, so ties keep the earlier candidate, a single before a pair.
    if (total < best) {
      best = total;
      bestM = m;
      bestU = u;
    }
  }
  if (bestM < 0) return bound;
  int lane[3];
  for (int c = 0; c < 3; ++c) {
    alignas(32) int v[16];
    for (int h = 0; h < 2; ++h) {
      // The search kept only minima, so the winner's lanes are computed again to find where each
      // minimum lies.
      __m256i s = _mm256_add_epi32(base[c][h], delta[bestM][c][h]);
      if (bestU != bestM) s = _mm256_add_epi32(s, delta[bestU][c][h]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(v + 8 * h), s);
    }
    lane[c] = 0;
    // Moves only on a strictly lower error, so the lowest lane wins ties, as in the scalar kernel.
    for (int k = 1; k < kLanes; ++k) lane[c] = v[k] < v[lane[c]] ? k : lane[c];
  }
  bc1texel::LaneEndpoints(e, lane, out);
  return best;
}

#endif
