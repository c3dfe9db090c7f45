// The cube search of bc1_kernels.h for four-colour mode with two candidates per
// register: lanes 0-15 hold the sixteen texels for one variant, pair or combination,
// lanes 16-31 the same texels for the next. The arithmetic per lane is the AVX2
// kernel's (unsigned 16-bit squared distances, saturating sums over channels, the
// minimum over entries), so the saturation argument of bc1_cube_kernels_avx2.cc
// holds: bounds stay bounds, and the combinations below bound have their exact
// errors. The bounds of all 81 (blue, red) pairs are formed at once, without
// gathering; the combinations their bound and green's leave room for are gathered
// with compress and evaluated; the winner is the least (error, combination index)
// key, so the answer is the exact one whatever the order of evaluation.
// Three-colour mode is the AVX2 kernel's. The moves search, further down, is built
// the same way for four-colour mode.
#include "dxt/bc1_kernel_impls.h"

#ifdef BC1_HAVE_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

#include "dxt/bc1_cube_search.h"

#define BC1_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

using bc1cube::kVariants;

// Rows of sixteen squared distances, rows[c][w][k]: channel c's distance of each
// texel to the entry of weight w at variant k (k = 9 is padding).
constexpr int kRowsPerWeight = 10;
struct alignas(64) Rows {
  uint16_t d[3][4][kRowsPerWeight][16];
};

// Lane layout of the entries of one channel (BuildChannel): the entry of weight 1 at
// variant k in lane k, of weight 2 in lane 16 + k, of weight 0 (colour 1 alone)
// at colour 1's step s in lane 9 + s, of weight 3 (colour 0 alone) at colour 0's
// step s in lane 25 + s.
struct LaneTables {
  int16_t stepA[32], stepB[32], weightA[32], weightB[32];
  // Spread indices: rows (lo, hi) of each register the build forms.
  int16_t spread[14][32];
};

constexpr LaneTables MakeLaneTables() {
  LaneTables l{};
  for (int k = 0; k < kVariants; ++k) {
    for (int half = 0; half < 2; ++half) {
      const int lane = 16 * half + k;
      l.stepA[lane] = static_cast<int16_t>(k / 3 - 1);
      l.stepB[lane] = static_cast<int16_t>(k % 3 - 1);
      l.weightA[lane] = static_cast<int16_t>(half ? 2 : 1);
      l.weightB[lane] = static_cast<int16_t>(half ? 1 : 2);
    }
  }
  for (int s = 0; s < 3; ++s) {
    l.stepB[9 + s] = static_cast<int16_t>(s - 1);
    l.weightB[9 + s] = 3;
    l.stepA[25 + s] = static_cast<int16_t>(s - 1);
    l.weightA[25 + s] = 3;
  }
  // Registers 0-4: weight 1 at variants (0,1) .. (8,8); 5-9: weight 2; 10-11: weight
  // 0 at colour 1's steps (0,1), (2,2); 12-13: weight 3 at colour 0's steps.
  const int lanes[14][2] = {{0, 1},   {2, 3},   {4, 5},   {6, 7},  {8, 8},   {16, 17}, {18, 19},
                            {20, 21}, {22, 23}, {24, 24}, {9, 10}, {11, 11}, {25, 26}, {27, 27}};
  for (int r = 0; r < 14; ++r) {
    for (int i = 0; i < 16; ++i) {
      l.spread[r][i] = static_cast<int16_t>(lanes[r][0]);
      l.spread[r][16 + i] = static_cast<int16_t>(lanes[r][1]);
    }
  }
  return l;
}

alignas(64) constexpr LaneTables kLanes = MakeLaneTables();

// GCC 12's unmasked forms of these start from undefined registers, which
// -Werror=maybe-uninitialized refuses: the masked forms with every lane taken.
BC1_AVX512 inline __m512i Zero() {
  return _mm512_setzero_si512();
}
BC1_AVX512 inline __m512i Unpacklo32(__m512i a, __m512i b) {
  return _mm512_mask_unpacklo_epi32(Zero(), 0xFFFF, a, b);
}
BC1_AVX512 inline __m512i Unpackhi32(__m512i a, __m512i b) {
  return _mm512_mask_unpackhi_epi32(Zero(), 0xFFFF, a, b);
}
BC1_AVX512 inline __m512i Unpacklo64(__m512i a, __m512i b) {
  return _mm512_mask_unpacklo_epi64(Zero(), 0xFF, a, b);
}
BC1_AVX512 inline __m512i Unpackhi64(__m512i a, __m512i b) {
  return _mm512_mask_unpackhi_epi64(Zero(), 0xFF, a, b);
}
#define BC1_SHUFFLE_I64X2(a, b, imm) _mm512_mask_shuffle_i64x2(Zero(), 0xFF, a, b, imm)

BC1_AVX512 inline __m512i Halves(__m256i lo, __m256i hi) {
  const __m512i low = _mm512_mask_inserti64x4(Zero(), 0xFF, Zero(), lo, 0);
  return _mm512_mask_inserti64x4(low, 0xFF, low, hi, 1);
}

BC1_AVX512 inline __m512i Load(const int16_t* p) {
  return _mm512_load_si512(reinterpret_cast<const void*>(p));
}

// Rows lo and hi side by side.
BC1_AVX512 inline __m512i Rows2(const uint16_t* lo, const uint16_t* hi) {
  const __m512i low = _mm512_maskz_loadu_epi64(0x0F, lo);
  return _mm512_mask_inserti64x4(low, 0xFF, low,
                                 _mm256_load_si256(reinterpret_cast<const __m256i*>(hi)), 1);
}

// Totals of the candidates of four registers (two per register, as 32-bit pair sums
// of lanes whose top bit was flipped), in the order (v0 lo, v0 hi, v1 lo, ..., v3 hi).
BC1_AVX512 inline __m256i Totals8(__m512i v0, __m512i v1, __m512i v2, __m512i v3) {
  const __m512i s01 = _mm512_add_epi32(Unpacklo32(v0, v1), Unpackhi32(v0, v1));
  const __m512i s23 = _mm512_add_epi32(Unpacklo32(v2, v3), Unpackhi32(v2, v3));
  // Per 128-bit lane: the four registers' sums of that lane's four 32-bit lanes.
  const __m512i t = _mm512_add_epi32(Unpacklo64(s01, s23), Unpackhi64(s01, s23));
  // Lane 0 then holds the low candidates' totals, lane 2 the high ones'.
  const __m512i u = _mm512_add_epi32(t, BC1_SHUFFLE_I64X2(t, t, 0xB1));
  const __m512i order = _mm512_setr_epi32(0, 8, 1, 9, 2, 10, 3, 11, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i totals = _mm512_mask_permutexvar_epi32(Zero(), 0xFFFF, order, u);
  return _mm256_add_epi32(_mm512_mask_extracti64x4_epi64(_mm256_setzero_si256(), 0xF, totals, 0),
                          _mm256_set1_epi32(16 * 32768));
}

// The nearest of four distances of each texel, zero past the texels, summed in
// 32-bit pairs with the top bit flipped for the signed multiply-add.
BC1_AVX512 inline __m512i NearestPairs(__m512i d0, __m512i d1, __m512i d2, __m512i d3,
                                       __mmask32 valid) {
  const __m512i m =
      _mm512_maskz_min_epu16(valid, _mm512_min_epu16(d0, d1), _mm512_min_epu16(d2, d3));
  return _mm512_madd_epi16(_mm512_xor_si512(m, _mm512_set1_epi16(-32768)), _mm512_set1_epi16(1));
}

// One channel's texels (both halves of the register) and the four-colour entries of
// its nine (colour 0, colour 1) step variants, each clamped to the channel's range;
// inside marks the variants that needed no clamping.
struct ChannelVariants {
  __m512i texels;
  __m512i entries;
  __mmask32 inside;
};

BC1_AVX512 inline ChannelVariants VariantsOf(const Bc1Texels& t, const Bc1Endpoints& e, int c) {
  const int16_t* channels[3] = {t.r, t.g, t.b};
  const __m512i x = _mm512_mask_broadcast_i64x4(
      Zero(), 0xFF, _mm256_load_si256(reinterpret_cast<const __m256i*>(channels[c])));
  const __m512i top = _mm512_set1_epi16(static_cast<int16_t>(kBc1ChannelMax[c]));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i rawA =
      _mm512_add_epi16(_mm512_set1_epi16(static_cast<int16_t>(e.c0[c])), Load(kLanes.stepA));
  const __m512i rawB =
      _mm512_add_epi16(_mm512_set1_epi16(static_cast<int16_t>(e.c1[c])), Load(kLanes.stepB));
  __m512i a = _mm512_min_epi16(_mm512_max_epi16(rawA, zero), top);
  __m512i b = _mm512_min_epi16(_mm512_max_epi16(rawB, zero), top);
  const __mmask32 inside = _mm512_cmpeq_epi16_mask(a, rawA) & _mm512_cmpeq_epi16_mask(b, rawB);
  if (kBc1ChannelBits[c] == 5) {
    a = _mm512_or_si512(_mm512_slli_epi16(a, 3), _mm512_srli_epi16(a, 2));
    b = _mm512_or_si512(_mm512_slli_epi16(b, 3), _mm512_srli_epi16(b, 2));
  } else {
    a = _mm512_or_si512(_mm512_slli_epi16(a, 2), _mm512_srli_epi16(a, 4));
    b = _mm512_or_si512(_mm512_slli_epi16(b, 2), _mm512_srli_epi16(b, 4));
  }
  // x * 21846 >> 16 equals x / 3 for all x <= 765.
  const __m512i entries =
      _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(a, Load(kLanes.weightA)),
                                          _mm512_mullo_epi16(b, Load(kLanes.weightB))),
                         _mm512_set1_epi16(21846));
  return {x, entries, inside};
}

// Channel c's rows of every weight and variant, and with kBounds the pair sums of its
// nine lower bounds (each texel's nearest distance in the channel alone) in
// nearest[] (variants (0,1), (2,3), (4,5), (6,7), (8,8)); returns the variants inside
// the range as bits.
template <bool kBounds>
BC1_AVX512 unsigned BuildChannel(const Bc1Texels& t, const Bc1Endpoints& e, int c, __mmask32 valid,
                                 Rows* rows, __m512i nearest[5]) {
  const ChannelVariants v = VariantsOf(t, e, c);
  const __m512i x = v.texels;
  const __m512i entries = v.entries;
  const __mmask32 same = v.inside;
  __m512i d[14];
  for (int r = 0; r < 14; ++r) {
    const __m512i diff = _mm512_sub_epi16(
        x, _mm512_mask_permutexvar_epi16(Zero(), ~0u, Load(kLanes.spread[r]), entries));
    d[r] = _mm512_mullo_epi16(diff, diff);
  }
  // Weight 0 depends on colour 1's step (k % 3), weight 3 on colour 0's (k / 3):
  // their rows for the variant pairs from the registers of the three steps.
  const __m512i w0[5] = {d[10], BC1_SHUFFLE_I64X2(d[11], d[10], 0x44),
                         BC1_SHUFFLE_I64X2(d[10], d[11], 0x4E), d[10], d[11]};
  const __m512i w3[5] = {BC1_SHUFFLE_I64X2(d[12], d[12], 0x44), d[12],
                         BC1_SHUFFLE_I64X2(d[12], d[12], 0xEE), d[13], d[13]};
  for (int p = 0; p < 5; ++p) {
    _mm512_store_si512(rows->d[c][0][2 * p], w0[p]);
    _mm512_store_si512(rows->d[c][1][2 * p], d[p]);
    _mm512_store_si512(rows->d[c][2][2 * p], d[5 + p]);
    _mm512_store_si512(rows->d[c][3][2 * p], w3[p]);
    if (kBounds) nearest[p] = NearestPairs(w0[p], d[p], d[5 + p], w3[p], valid);
  }
  return static_cast<unsigned>(same) & 0x1FFu;
}

BC1_AVX512 inline __m512i Iota() {
  return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

BC1_AVX512 int CubeOfFour(const Bc1Texels& t, const Bc1Endpoints& e, int bound, Bc1Endpoints* out) {
  *out = e;
  if (bound <= 0) return bound;
  const unsigned lanes = t.count >= 16 ? 0xFFFFu : (1u << t.count) - 1;
  const __mmask32 valid = static_cast<__mmask32>(lanes | (lanes << 16));
  Rows rows;
  __m512i nearest[5];
  const unsigned insideR = BuildChannel<false>(t, e, 0, valid, &rows, nearest);
  const unsigned insideB = BuildChannel<false>(t, e, 2, valid, &rows, nearest);
  const unsigned insideG = BuildChannel<true>(t, e, 1, valid, &rows, nearest);
  // Green's bounds: each texel's nearest distance in green alone, summed.
  alignas(32) int lbG[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lbG),
                     Totals8(nearest[0], nearest[1], nearest[2], nearest[3]));
  _mm256_store_si256(reinterpret_cast<__m256i*>(lbG + 8),
                     Totals8(nearest[4], nearest[4], nearest[4], nearest[4]));
  int minG = bc1cube::kOutside;
  for (int k = 0; k < kVariants; ++k) {
    lbG[k] = (insideG >> k) & 1 ? lbG[k] : bc1cube::kOutside;
    minG = lbG[k] < minG ? lbG[k] : minG;
  }
  // The pair bounds of every (blue, red) pair, slot 10 * kB + kR: each texel's
  // nearest distance over the two channels, summed. Blue's rows in both halves,
  // red's two variants side by side.
  __m512i sums[48];
  for (int kB = 0; kB < kVariants; ++kB) {
    __m512i blue[4];
    for (int w = 0; w < 4; ++w) {
      blue[w] = _mm512_mask_broadcast_i64x4(
          Zero(), 0xFF, _mm256_load_si256(reinterpret_cast<const __m256i*>(rows.d[2][w][kB])));
    }
    for (int p = 0; p < 5; ++p) {
      __m512i d[4];
      for (int w = 0; w < 4; ++w) {
        d[w] = _mm512_adds_epu16(blue[w], _mm512_load_si512(rows.d[0][w][2 * p]));
      }
      sums[5 * kB + p] = NearestPairs(d[0], d[1], d[2], d[3], valid);
    }
  }
  sums[45] = sums[46] = sums[47] = sums[44];
  // Slot 16 * c + l in lane l of pairBound[c].
  __m512i pairBound[6];
  for (int c = 0; c < 6; ++c) {
    const __m256i lo = Totals8(sums[8 * c], sums[8 * c + 1], sums[8 * c + 2], sums[8 * c + 3]);
    const __m256i hi = Totals8(sums[8 * c + 4], sums[8 * c + 5], sums[8 * c + 6], sums[8 * c + 7]);
    pairBound[c] = Halves(lo, hi);
  }
  // The pairs inside the range.
  unsigned __int128 slots = 0;
  for (int kB = 0; kB < kVariants; ++kB) {
    if ((insideB >> kB) & 1) slots |= static_cast<unsigned __int128>(insideR) << (10 * kB);
  }
  // The combinations below bound by their pair's and green's bounds: the combination
  // index kR * 81 + kG * 9 + kB, and the variants as kB | kR << 4 | kG << 8.
  alignas(64) int index[kVariants * kVariants * kVariants + 32];
  alignas(64) int variants[kVariants * kVariants * kVariants + 32];
  int m = 0;
  for (int c = 0; c < 6; ++c) {
    const __m512i slack = _mm512_sub_epi32(_mm512_set1_epi32(bound), pairBound[c]);
    const __mmask16 live = _mm512_cmpgt_epi32_mask(slack, _mm512_set1_epi32(minG)) &
                           static_cast<__mmask16>(slots >> (16 * c));
    if (!live) continue;
    // kB = slot / 10 for slots below 96.
    const __m512i slot = _mm512_add_epi32(Iota(), _mm512_set1_epi32(16 * c));
    const __m512i kB = _mm512_mask_srli_epi32(
        Zero(), 0xFFFF, _mm512_mullo_epi32(slot, _mm512_set1_epi32(6554)), 16);
    const __m512i kR = _mm512_sub_epi32(slot, _mm512_mullo_epi32(kB, _mm512_set1_epi32(10)));
    const __m512i baseIndex = _mm512_add_epi32(_mm512_mullo_epi32(kR, _mm512_set1_epi32(81)), kB);
    const __m512i baseVariants =
        _mm512_add_epi32(kB, _mm512_mask_slli_epi32(Zero(), 0xFFFF, kR, 4));
    for (int kG = 0; kG < kVariants; ++kG) {
      const __mmask16 room = _mm512_mask_cmplt_epi32_mask(live, _mm512_set1_epi32(lbG[kG]), slack);
      _mm512_storeu_si512(index + m,
                          _mm512_maskz_compress_epi32(
                              room, _mm512_add_epi32(baseIndex, _mm512_set1_epi32(9 * kG))));
      _mm512_storeu_si512(variants + m,
                          _mm512_maskz_compress_epi32(
                              room, _mm512_add_epi32(baseVariants, _mm512_set1_epi32(kG << 8))));
      m += __builtin_popcount(room);
    }
  }
  if (m == 0) return bound;
  _mm512_storeu_si512(index + m, Zero());
  _mm512_storeu_si512(variants + m, Zero());
  // The least (error << 10 | combination index) of the combinations below bound.
  __m256i best = _mm256_set1_epi32(bound << 10);
  for (int i = 0; i < m; i += 8) {
    __m512i v[4];
    for (int h = 0; h < 4; ++h) {
      const int x0 = variants[i + 2 * h], x1 = variants[i + 2 * h + 1];
      __m512i d[4];
      for (int w = 0; w < 4; ++w) {
        const __m512i br =
            _mm512_adds_epu16(Rows2(rows.d[2][w][x0 & 15], rows.d[2][w][x1 & 15]),
                              Rows2(rows.d[0][w][(x0 >> 4) & 15], rows.d[0][w][(x1 >> 4) & 15]));
        d[w] = _mm512_adds_epu16(br, Rows2(rows.d[1][w][x0 >> 8], rows.d[1][w][x1 >> 8]));
      }
      v[h] = NearestPairs(d[0], d[1], d[2], d[3], valid);
    }
    const __m256i errors = Totals8(v[0], v[1], v[2], v[3]);
    const __m256i keys =
        _mm256_or_si256(_mm256_slli_epi32(errors, 10),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i)));
    const __m256i live =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(m - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    best = _mm256_min_epu32(best, _mm256_blendv_epi8(best, keys, live));
  }
  __m128i low = _mm_min_epu32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
  low = _mm_min_epu32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_epu32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
  const int key = _mm_cvtsi128_si32(low);
  if (key >= (bound << 10)) return bound;
  *out = bc1cube::Moved(e, key & 1023);
  return key >> 10;
}

// The moves search: every move's bound from its channels' bounds, the moves below
// bound gathered, and those evaluated whole, two per register with all four weights'
// rows of a variant in two registers.

// Spread indices of the rows of variant k (MoveRows): the entries of weights 0 and 1
// (lanes 0-15, 16-31) and of weights 2 and 3, from the lanes of BuildChannel's entries.
struct MoveLaneTables {
  int16_t spread[kVariants][2][32];
};

constexpr MoveLaneTables MakeMoveLaneTables() {
  MoveLaneTables l{};
  for (int k = 0; k < kVariants; ++k) {
    for (int i = 0; i < 16; ++i) {
      l.spread[k][0][i] = static_cast<int16_t>(9 + k % 3);
      l.spread[k][0][16 + i] = static_cast<int16_t>(k);
      l.spread[k][1][i] = static_cast<int16_t>(16 + k);
      l.spread[k][1][16 + i] = static_cast<int16_t>(25 + k / 3);
    }
  }
  return l;
}

alignas(64) constexpr MoveLaneTables kMoveLanes = MakeMoveLaneTables();

// The moves' variants, sixteen to a register: lane j of register r for move 16r + j
// (the last move repeated past the count).
constexpr int kMoveRegisters = (bc1cube::kMoveCount + 15) / 16;
struct MoveList {
  int32_t r[kMoveRegisters][16], g[kMoveRegisters][16], b[kMoveRegisters][16];
};

constexpr MoveList MakeMoveList() {
  MoveList l{};
  for (int j = 0; j < 16 * kMoveRegisters; ++j) {
    const int c = bc1cube::kMoves[j < bc1cube::kMoveCount ? j : bc1cube::kMoveCount - 1];
    l.r[j / 16][j % 16] = c / 81;
    l.g[j / 16][j % 16] = c / 9 % 9;
    l.b[j / 16][j % 16] = c % 9;
  }
  return l;
}

alignas(64) constexpr MoveList kMoveList = MakeMoveList();

// rows[c][k][h]: channel c's squared distances at variant k to the entries of weights
// 0, 1 (h = 0) and 2, 3 (h = 1), sixteen texels each.
struct alignas(64) MoveRows {
  uint16_t d[3][kVariants][2][32];
};

// Channel c's rows; returns the bounds of its variants (each texel's nearest distance
// in the channel alone, summed; bc1cube::kOutside where the variant leaves the range)
// in lanes 0-8, kOutside in the others. They stay in a register: stored lane by lane
// and loaded whole, they would wait for the stores.
BC1_AVX512 __m512i BuildMoveChannel(const Bc1Texels& t, const Bc1Endpoints& e, int c,
                                    __mmask32 valid, MoveRows* rows) {
  const ChannelVariants v = VariantsOf(t, e, c);
  const __m512i x = v.texels;
  const __m512i entries = v.entries;
  const unsigned inside = static_cast<unsigned>(v.inside) & 0x1FFu;
  // Each variant's nearest distances, two variants to a register.
  __m512i nearest[5];
  __m512i previous = Zero();
  for (int k = 0; k < kVariants; ++k) {
    __m512i d[2];
    for (int h = 0; h < 2; ++h) {
      const __m512i diff = _mm512_sub_epi16(
          x, _mm512_mask_permutexvar_epi16(Zero(), ~0u, Load(kMoveLanes.spread[k][h]), entries));
      d[h] = _mm512_mullo_epi16(diff, diff);
      _mm512_store_si512(rows->d[c][k][h], d[h]);
    }
    const __m512i m = _mm512_min_epu16(d[0], d[1]);
    if (k % 2 == 1 || k == kVariants - 1) {
      const __m512i first = k % 2 ? previous : m;
      const __m512i both =
          _mm512_min_epu16(BC1_SHUFFLE_I64X2(first, m, 0x44), BC1_SHUFFLE_I64X2(first, m, 0xEE));
      nearest[k / 2] = _mm512_madd_epi16(
          _mm512_xor_si512(_mm512_maskz_mov_epi16(valid, both), _mm512_set1_epi16(-32768)),
          _mm512_set1_epi16(1));
    }
    previous = m;
  }
  const __m512i totals = Halves(Totals8(nearest[0], nearest[1], nearest[2], nearest[3]),
                                Totals8(nearest[4], nearest[4], nearest[4], nearest[4]));
  return _mm512_mask_blend_epi32(static_cast<__mmask16>(inside),
                                 _mm512_set1_epi32(bc1cube::kOutside), totals);
}

// Each move's rows as byte offsets into MoveRows, red's, green's and blue's in bits
// 0-15, 16-31 and 32-47, its combination index in bits 48-63: one load gives the
// evaluation all four, without dividing the index.
struct MoveRowTable {
  uint64_t move[bc1cube::kMoveCount];
};

constexpr MoveRowTable MakeMoveRowTable() {
  MoveRowTable t{};
  constexpr uint64_t kVariantBytes = sizeof(MoveRows::d[0][0]);
  for (int m = 0; m < bc1cube::kMoveCount; ++m) {
    const int c = bc1cube::kMoves[m];
    const uint64_t r = (0 * kVariants + c / 81) * kVariantBytes;
    const uint64_t g = (1 * kVariants + c / 9 % 9) * kVariantBytes;
    const uint64_t b = (2 * kVariants + c % 9) * kVariantBytes;
    t.move[m] = r | g << 16 | b << 32 | static_cast<uint64_t>(c) << 48;
  }
  return t;
}

alignas(64) constexpr MoveRowTable kMoveRows = MakeMoveRowTable();
static_assert(sizeof(MoveRows) <= 65536, "row offsets are 16-bit");

// The nearest distances of a move (kMoveRows) over all weights, in the lanes of
// weights 0 and 2 (0-15) and 1 and 3 (16-31).
BC1_AVX512 inline __m512i MoveNearest(const MoveRows& rows, uint64_t move) {
  const char* base = reinterpret_cast<const char*>(rows.d);
  const char* r = base + static_cast<uint16_t>(move);
  const char* g = base + static_cast<uint16_t>(move >> 16);
  const char* b = base + static_cast<uint16_t>(move >> 32);
  __m512i d[2];
  for (int h = 0; h < 2; ++h) {
    const __m512i rb =
        _mm512_adds_epu16(_mm512_load_si512(r + 64 * h), _mm512_load_si512(b + 64 * h));
    d[h] = _mm512_adds_epu16(rb, _mm512_load_si512(g + 64 * h));
  }
  return _mm512_min_epu16(d[0], d[1]);
}

BC1_AVX512 int MovesOfFour(const Bc1Texels& t, const Bc1Endpoints& e, int bound,
                           Bc1Endpoints* out) {
  *out = e;
  if (bound <= 0) return bound;
  const unsigned lanes = t.count >= 16 ? 0xFFFFu : (1u << t.count) - 1;
  const __mmask32 valid = static_cast<__mmask32>(lanes | (lanes << 16));
  MoveRows rows;
  const __m512i lbR = BuildMoveChannel(t, e, 0, valid, &rows);
  const __m512i lbG = BuildMoveChannel(t, e, 1, valid, &rows);
  const __m512i lbB = BuildMoveChannel(t, e, 2, valid, &rows);
  // The moves whose channel bounds leave room, by their place in the list.
  alignas(64) int place[16 * kMoveRegisters + 16];
  int m = 0;
  for (int r = 0; r < kMoveRegisters; ++r) {
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(
            _mm512_maskz_permutexvar_epi32(0xFFFF, _mm512_load_si512(kMoveList.r[r]), lbR),
            _mm512_maskz_permutexvar_epi32(0xFFFF, _mm512_load_si512(kMoveList.g[r]), lbG)),
        _mm512_maskz_permutexvar_epi32(0xFFFF, _mm512_load_si512(kMoveList.b[r]), lbB));
    const __mmask16 room = _mm512_cmplt_epi32_mask(sum, _mm512_set1_epi32(bound));
    _mm512_storeu_si512(place + m, _mm512_maskz_compress_epi32(
                                       room, _mm512_add_epi32(Iota(), _mm512_set1_epi32(16 * r))));
    m += __builtin_popcount(room);
  }
  if (m == 0) return bound;
  for (int i = m; i < m + 8; ++i) place[i] = place[0];
  // The least (error << 10 | combination index) of those.
  __m256i best = _mm256_set1_epi32(bound << 10);
  for (int i = 0; i < m; i += 8) {
    __m512i v[4];
    alignas(32) int index[8];
    for (int h = 0; h < 4; ++h) {
      const int p0 = place[i + 2 * h], p1 = place[i + 2 * h + 1];
      const uint64_t m0 = kMoveRows.move[p0], m1 = kMoveRows.move[p1];
      index[2 * h] = static_cast<int>(m0 >> 48);
      index[2 * h + 1] = static_cast<int>(m1 >> 48);
      const __m512i n0 = MoveNearest(rows, m0);
      const __m512i n1 = MoveNearest(rows, m1);
      const __m512i both =
          _mm512_min_epu16(BC1_SHUFFLE_I64X2(n0, n1, 0x44), BC1_SHUFFLE_I64X2(n0, n1, 0xEE));
      v[h] = _mm512_madd_epi16(
          _mm512_xor_si512(_mm512_maskz_mov_epi16(valid, both), _mm512_set1_epi16(-32768)),
          _mm512_set1_epi16(1));
    }
    const __m256i errors = Totals8(v[0], v[1], v[2], v[3]);
    const __m256i keys = _mm256_or_si256(
        _mm256_slli_epi32(errors, 10), _mm256_load_si256(reinterpret_cast<const __m256i*>(index)));
    const __m256i live =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(m - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    best = _mm256_min_epu32(best, _mm256_blendv_epi8(best, keys, live));
  }
  __m128i low = _mm_min_epu32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
  low = _mm_min_epu32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_epu32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
  const int key = _mm_cvtsi128_si32(low);
  if (key >= (bound << 10)) return bound;
  *out = bc1cube::Moved(e, key & 1023);
  return key >> 10;
}

}  // namespace

BC1_AVX512 int Bc1Avx512Cube(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                             Bc1Endpoints* out) {
  return mode == Bc1Mode::kFour ? CubeOfFour(t, e, bound, out)
                                : Bc1Avx2Cube(t, e, mode, bound, out);
}

BC1_AVX512 int Bc1Avx512Moves(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                              Bc1Endpoints* out) {
  return mode == Bc1Mode::kFour ? MovesOfFour(t, e, bound, out)
                                : Bc1Avx2Moves(t, e, mode, bound, out);
}

#endif  // BC1_HAVE_X86_KERNELS
