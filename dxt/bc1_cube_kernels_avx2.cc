// The cube search and the moves search of bc1_kernels.h with the sixteen texels in
// one register of unsigned 16-bit lanes, as the AVX2 neighbour searches: a channel's
// squared distance (at most 255^2) fits a lane, sums over channels saturate at 65535. A sum
// that saturated is below the true one, so bounds stay bounds; an error in which some
// texel saturated is at least 65535, which is at least bound, so the combinations
// below bound, and the answer, are the exact ones.
#include "dxt/bc1_kernel_impls.h"

#ifdef BC1_HAVE_X86_KERNELS

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "dxt/bc1_cube_search.h"

#define BC1_AVX2 __attribute__((target("avx2")))

namespace {

using bc1cube::kVariants;

// Each texel's squared distance in one channel to the entries of the channel's
// variants: the entry of weight 0 is colour 1's and depends only on colour 1's step
// (k % 3), the top weight's only on colour 0's (k / 3); the two between on both.
struct Channel {
  __m256i ofColour1[3], ofColour0[3];
  __m256i between[2][kVariants];
};

struct Tables {
  Channel ch[3];
  int lb[3][kVariants];
  __m256i valid;  // lanes of texels inside the block
};

BC1_AVX2 inline __m256i PairSums(__m256i v) {
  return _mm256_madd_epi16(_mm256_xor_si256(v, _mm256_set1_epi16(-32768)), _mm256_set1_epi16(1));
}

// Up to four registers of sixteen unsigned 16-bit lanes to their totals: the flipped
// top bit makes the lanes signed for the multiply-add, and 16 * 32768 is added back.
BC1_AVX2 inline void Totals(const __m256i* v, int n, int* out) {
  const __m256i a = PairSums(v[0]);
  const __m256i b = n > 1 ? PairSums(v[1]) : a;
  const __m256i c = n > 2 ? PairSums(v[2]) : a;
  const __m256i d = n > 3 ? PairSums(v[3]) : a;
  const __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  alignas(16) int four[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(four), _mm_add_epi32(t, _mm_set1_epi32(16 * 32768)));
  for (int i = 0; i < n; ++i) out[i] = four[i];
}

// Four registers' totals as in Totals, in a register.
BC1_AVX2 inline __m128i Totals4(const __m256i v[4]) {
  const __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(PairSums(v[0]), PairSums(v[1])),
                                      _mm256_hadd_epi32(PairSums(v[2]), PairSums(v[3])));
  const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_add_epi32(t, _mm_set1_epi32(16 * 32768));
}

template <int kEntries>
BC1_AVX2 inline __m256i Nearest(const __m256i d[4], __m256i valid) {
  __m256i m = _mm256_min_epu16(d[0], d[1]);
  m = _mm256_min_epu16(m, d[2]);
  if (kEntries == 4) m = _mm256_min_epu16(m, d[3]);
  return _mm256_and_si256(m, valid);
}

// The distances to the entries of weight 0 .. 3 at variant k (three-colour mode
// has weights 0 .. 2).
template <int kEntries>
BC1_AVX2 inline void Distances(const Channel& c, int k, __m256i d[4]) {
  d[0] = c.ofColour1[k % 3];
  d[1] = c.between[0][k];
  if (kEntries == 4) {
    d[2] = c.between[1][k];
    d[3] = c.ofColour0[k / 3];
  } else {
    d[2] = c.ofColour0[k / 3];
  }
}

// The entries of the nine variants of channel c, weight by weight: lane k of
// entries[w] for variant k.
template <int kEntries>
BC1_AVX2 inline unsigned VariantEntries(const Bc1Endpoints& e, int c, __m256i w[4]) {
  const __m256i da = _mm256_setr_epi16(-1, -1, -1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0);
  const __m256i db = _mm256_setr_epi16(-1, 0, 1, -1, 0, 1, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(kBc1ChannelMax[c]));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rawA = _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(e.c0[c])), da);
  const __m256i rawB = _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(e.c1[c])), db);
  __m256i a = _mm256_min_epi16(_mm256_max_epi16(rawA, zero), top);
  __m256i b = _mm256_min_epi16(_mm256_max_epi16(rawB, zero), top);
  const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi16(a, rawA), _mm256_cmpeq_epi16(b, rawB));
  // Two mask bits per 16-bit lane; lane k's low bit at 2k.
  const unsigned lanes = static_cast<unsigned>(_mm256_movemask_epi8(same));
  if (kBc1ChannelBits[c] == 5) {
    a = _mm256_or_si256(_mm256_slli_epi16(a, 3), _mm256_srli_epi16(a, 2));
    b = _mm256_or_si256(_mm256_slli_epi16(b, 3), _mm256_srli_epi16(b, 2));
  } else {
    a = _mm256_or_si256(_mm256_slli_epi16(a, 2), _mm256_srli_epi16(a, 4));
    b = _mm256_or_si256(_mm256_slli_epi16(b, 2), _mm256_srli_epi16(b, 4));
  }
  w[0] = b;
  if (kEntries == 4) {
    // x * 21846 >> 16 equals x / 3 for all x <= 765.
    const __m256i third = _mm256_set1_epi16(21846);
    const __m256i ab = _mm256_add_epi16(a, b);
    w[1] = _mm256_mulhi_epu16(_mm256_add_epi16(ab, b), third);
    w[2] = _mm256_mulhi_epu16(_mm256_add_epi16(ab, a), third);
    w[3] = a;
  } else {
    w[1] = _mm256_srli_epi16(_mm256_add_epi16(a, b), 1);
    w[2] = a;
    w[3] = a;
  }
  unsigned inside = 0;
  for (int k = 0; k < kVariants; ++k) inside |= ((lanes >> (2 * k)) & 1u) << k;
  return inside;
}

// Lane k (0..8) of v in every 16-bit lane.
BC1_AVX2 inline __m256i Lane(__m256i low, __m256i high, int k) {
  const int byte = 2 * (k & 7);
  return _mm256_shuffle_epi8(k < 8 ? low : high,
                             _mm256_set1_epi16(static_cast<int16_t>(byte | ((byte + 1) << 8))));
}

BC1_AVX2 inline __m256i SquareTo(__m256i x, __m256i entry) {
  const __m256i d = _mm256_sub_epi16(x, entry);
  return _mm256_mullo_epi16(d, d);
}

template <int kEntries>
BC1_AVX2 void Build(const Bc1Texels& t, const Bc1Endpoints& e, Tables* tb) {
  tb->valid =
      _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(t.count)),
                         _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const int16_t* channels[3] = {t.r, t.g, t.b};
  __m256i nearest[3 * kVariants];
  unsigned inside[3];
  for (int c = 0; c < 3; ++c) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels[c]));
    __m256i w[4];
    inside[c] = VariantEntries<kEntries>(e, c, w);
    __m256i low[4], high[4];
    for (int i = 0; i < 4; ++i) {
      low[i] = _mm256_permute2x128_si256(w[i], w[i], 0x00);
      high[i] = _mm256_permute2x128_si256(w[i], w[i], 0x11);
    }
    Channel& ch = tb->ch[c];
    for (int s = 0; s < 3; ++s) {
      ch.ofColour1[s] = SquareTo(x, Lane(low[0], high[0], s));
      ch.ofColour0[s] = SquareTo(x, Lane(low[3], high[3], 3 * s));
    }
    for (int k = 0; k < kVariants; ++k) {
      ch.between[0][k] = SquareTo(x, Lane(low[1], high[1], k));
      if (kEntries == 4) ch.between[1][k] = SquareTo(x, Lane(low[2], high[2], k));
      __m256i d[4];
      Distances<kEntries>(ch, k, d);
      nearest[c * kVariants + k] = Nearest<kEntries>(d, tb->valid);
    }
  }
  // The bounds' totals eight at a time (Totals' sums, the last registers repeated past
  // the 27), each group in one register.
  alignas(32) int totals[32];
  for (int j = 0; j < 3 * kVariants; j += 8) {
    __m256i s[8];
    for (int i = 0; i < 8; ++i) s[i] = PairSums(nearest[j + i < 3 * kVariants ? j + i : j]);
    const __m256i abcd =
        _mm256_hadd_epi32(_mm256_hadd_epi32(s[0], s[1]), _mm256_hadd_epi32(s[2], s[3]));
    const __m256i efgh =
        _mm256_hadd_epi32(_mm256_hadd_epi32(s[4], s[5]), _mm256_hadd_epi32(s[6], s[7]));
    // Each 128-bit half of abcd holds s[0..3]'s sums over their four lanes in that
    // half; the two halves added, each register's total.
    const __m256i sum = _mm256_add_epi32(_mm256_permute2x128_si256(abcd, efgh, 0x20),
                                         _mm256_permute2x128_si256(abcd, efgh, 0x31));
    _mm256_store_si256(reinterpret_cast<__m256i*>(totals + j),
                       _mm256_add_epi32(sum, _mm256_set1_epi32(16 * 32768)));
  }
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < kVariants; ++k) {
      tb->lb[c][k] = (inside[c] >> k) & 1 ? totals[c * kVariants + k] : bc1cube::kOutside;
    }
  }
}

// Bits j of the 9 with v[j] < limit, v as eight 32-bit lanes and a ninth.
BC1_AVX2 inline unsigned Below(__m256i v, int v8, int limit) {
  const __m256i less = _mm256_cmpgt_epi32(_mm256_set1_epi32(limit), v);
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(less))) |
         (static_cast<unsigned>(v8 < limit) << 8);
}

BC1_AVX2 inline __m256i Low8(const int v[kVariants]) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
}

// bc1cube::Search's answer with the candidates of each stage gathered without
// branches: the pairs (blue, red) whose channel bounds leave room, their pair bounds
// four at a time, then for each pair green's variants in ascending bound as far as
// they leave room, evaluated four at a time.
template <int kEntries>
BC1_AVX2 int CubeOf(const Bc1Texels& t, const Bc1Endpoints& e, int bound, Bc1Endpoints* out) {
  *out = e;
  if (bound <= 0) return bound;
  Tables tb;
  Build<kEntries>(t, e, &tb);
  const int* lbR = tb.lb[0];
  const int* lbG = tb.lb[1];
  const int* lbB = tb.lb[2];
  // Green's variants by ascending bound, the lower index first on ties.
  int order[kVariants + 7], sortedG[kVariants + 7];
  {
    const __m256i g = Low8(lbG);
    for (int k = 0; k < kVariants; ++k) {
      // Lanes below k count on ties, lanes from k on only when smaller.
      const unsigned smaller = Below(g, lbG[8], lbG[k]);
      const unsigned equal = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
                                 _mm256_cmpeq_epi32(g, _mm256_set1_epi32(lbG[k]))))) |
                             (static_cast<unsigned>(lbG[8] == lbG[k]) << 8);
      const int rank = __builtin_popcount(smaller | (equal & ((1u << k) - 1)));
      order[rank] = k;
    }
    for (int l = 0; l < kVariants; ++l) sortedG[l] = lbG[order[l]];
  }
  const int minG = sortedG[0];
  const __m256i green = Low8(sortedG);
  // The pairs, bit 9 * kB + kR.
  unsigned __int128 pairs = 0;
  {
    const __m256i r = Low8(lbR);
    for (int b = 0; b < kVariants; ++b) {
      pairs |= static_cast<unsigned __int128>(Below(r, lbR[8], bound - minG - lbB[b])) << (9 * b);
    }
  }
  int pairB[kVariants * kVariants + 4], pairR[kVariants * kVariants + 4];
  int n = 0;
  {
    uint64_t lo = static_cast<uint64_t>(pairs), hi = static_cast<uint64_t>(pairs >> 64);
    while (lo) {
      const int i = __builtin_ctzll(lo);
      lo &= lo - 1;
      pairB[n] = i / 9;
      pairR[n++] = i % 9;
    }
    while (hi) {
      const int i = 64 + __builtin_ctzll(hi);
      hi &= hi - 1;
      pairB[n] = i / 9;
      pairR[n++] = i % 9;
    }
  }
  if (n == 0) return bound;
  for (int j = n; j < n + 4; ++j) pairB[j] = pairR[j] = 4;
  int pairBound[kVariants * kVariants + 4];
  __m256i pairSum[kVariants * kVariants + 4][kEntries];
  for (int j = 0; j < n; j += 4) {
    __m256i v[4];
    for (int i = 0; i < 4; ++i) {
      __m256i b[4], r[4];
      Distances<kEntries>(tb.ch[2], pairB[j + i], b);
      Distances<kEntries>(tb.ch[0], pairR[j + i], r);
      for (int w = 0; w < kEntries; ++w) {
        b[w] = _mm256_adds_epu16(b[w], r[w]);
        pairSum[j + i][w] = b[w];
      }
      v[i] = Nearest<kEntries>(b, tb.valid);
    }
    Totals(v, 4, pairBound + j);
  }
  // The combinations: pair index, green variant and combination index.
  int comboPair[kVariants * kVariants * kVariants + 16],
      comboG[kVariants * kVariants * kVariants + 16];
  alignas(16) int comboIndex[kVariants * kVariants * kVariants + 16];
  int m = 0;
  const __m256i greenOrder = Low8(order);
  const __m256i greenIndex = _mm256_mullo_epi32(greenOrder, _mm256_set1_epi32(9));
  for (int j = 0; j < n; ++j) {
    const int room = bound - pairBound[j];
    const int count = __builtin_popcount(Below(green, sortedG[8], room));
    const int base = pairR[j] * 81 + pairB[j];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(comboPair + m), _mm256_set1_epi32(j));
    comboPair[m + 8] = j;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(comboG + m), greenOrder);
    comboG[m + 8] = order[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(comboIndex + m),
                        _mm256_add_epi32(greenIndex, _mm256_set1_epi32(base)));
    comboIndex[m + 8] = base + 9 * order[8];
    m += count;
  }
  for (int i = m; i < m + 4; ++i) comboPair[i] = 0, comboG[i] = 4, comboIndex[i] = 0;
  // The least (error << 10 | combination index) of the combinations below bound.
  __m128i best = _mm_set1_epi32(bound << 10);
  for (int i = 0; i < m; i += 4) {
    __m256i v[4];
    for (int l = 0; l < 4; ++l) {
      const __m256i* pair = pairSum[comboPair[i + l]];
      __m256i g[4];
      Distances<kEntries>(tb.ch[1], comboG[i + l], g);
      for (int w = 0; w < kEntries; ++w) g[w] = _mm256_adds_epu16(pair[w], g[w]);
      v[l] = Nearest<kEntries>(g, tb.valid);
    }
    const __m128i keys =
        _mm_or_si128(_mm_slli_epi32(Totals4(v), 10),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(comboIndex + i)));
    const __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(m - i), _mm_setr_epi32(0, 1, 2, 3));
    best = _mm_min_epu32(best, _mm_blendv_epi8(best, keys, live));
  }
  best = _mm_min_epu32(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = _mm_min_epu32(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  const int key = _mm_cvtsi128_si32(best);
  if (key >= (bound << 10)) return bound;
  *out = bc1cube::Moved(e, key & 1023);
  return key >> 10;
}

// The moves search: every move's bound from its channels' bounds, eight moves at a
// time, the moves below bound packed to the front, and those evaluated whole.

// The moves' variants, eight to a register (the last move repeated past the count).
constexpr int kMoveRegisters = (bc1cube::kMoveCount + 7) / 8;
struct MoveList {
  int32_t r[kMoveRegisters][8], g[kMoveRegisters][8], b[kMoveRegisters][8];
  // pack[bits]: the lanes whose bit is set, lowest first, as bytes.
  uint8_t pack[256][8];
};

constexpr MoveList MakeMoveList() {
  MoveList l{};
  for (int j = 0; j < 8 * kMoveRegisters; ++j) {
    const int c = bc1cube::kMoves[j < bc1cube::kMoveCount ? j : bc1cube::kMoveCount - 1];
    l.r[j / 8][j % 8] = c / 81;
    l.g[j / 8][j % 8] = c / 9 % 9;
    l.b[j / 8][j % 8] = c % 9;
  }
  for (int bits = 0; bits < 256; ++bits) {
    int n = 0;
    for (int i = 0; i < 8; ++i) {
      if ((bits >> i) & 1) l.pack[bits][n++] = static_cast<uint8_t>(i);
    }
  }
  return l;
}

alignas(32) constexpr MoveList kMoveList = MakeMoveList();

// Each move's rows as byte offsets into Tables: for channel c, ch[c] holds those of
// its rows of weight 0 (colour 1's entry) in bits 0-15, of the first weight between
// in bits 16-31 (the second's row is kVariants rows further) and of colour 0's entry
// in bits 32-47, at the move's variant of c (the rows of Distances); one load per
// channel gives the evaluation its rows without dividing the index.
struct MoveRowsOf {
  uint64_t ch[3];
  int index;
};
struct MoveRowTable {
  MoveRowsOf move[bc1cube::kMoveCount];
};

constexpr int kRowBytes = sizeof(__m256i);

constexpr MoveRowTable MakeMoveRowTable() {
  MoveRowTable t{};
  for (int m = 0; m < bc1cube::kMoveCount; ++m) {
    const int combination = bc1cube::kMoves[m];
    const int variant[3] = {combination / 81, combination / 9 % 9, combination % 9};
    for (int c = 0; c < 3; ++c) {
      const int k = variant[c];
      const uint64_t channel = offsetof(Tables, ch) + c * sizeof(Channel);
      const uint64_t ofColour1 = channel + offsetof(Channel, ofColour1) + k % 3 * kRowBytes;
      const uint64_t between = channel + offsetof(Channel, between) + k * kRowBytes;
      const uint64_t ofColour0 = channel + offsetof(Channel, ofColour0) + k / 3 * kRowBytes;
      t.move[m].ch[c] = ofColour1 | between << 16 | ofColour0 << 32;
    }
    t.move[m].index = combination;
  }
  return t;
}

alignas(32) constexpr MoveRowTable kMoveRows = MakeMoveRowTable();
static_assert(sizeof(Tables) <= 65536, "row offsets are 16-bit");

BC1_AVX2 inline __m256i RowAt(const char* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// The rows of Distances of channel c at move's variant of c, from tb.
template <int kEntries>
BC1_AVX2 inline void MoveDistances(const Tables& tb, const MoveRowsOf& move, int c, __m256i d[4]) {
  const char* base = reinterpret_cast<const char*>(&tb);
  const uint64_t rows = move.ch[c];
  const char* between = base + static_cast<uint16_t>(rows >> 16);
  d[0] = RowAt(base + static_cast<uint16_t>(rows));
  d[1] = RowAt(between);
  if (kEntries == 4) {
    d[2] = RowAt(between + kVariants * kRowBytes);
    d[3] = RowAt(base + static_cast<uint16_t>(rows >> 32));
  } else {
    d[2] = RowAt(base + static_cast<uint16_t>(rows >> 32));
  }
}

// v[k] for the variants k in the lanes of index; v as eight lanes and a ninth.
BC1_AVX2 inline __m256i Lookup(__m256i low8, __m256i ninth, __m256i index) {
  return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low8, index), ninth,
                            _mm256_cmpeq_epi32(index, _mm256_set1_epi32(8)));
}

template <int kEntries>
BC1_AVX2 int MovesOf(const Bc1Texels& t, const Bc1Endpoints& e, int bound, Bc1Endpoints* out) {
  *out = e;
  if (bound <= 0) return bound;
  Tables tb;
  Build<kEntries>(t, e, &tb);
  __m256i low8[3], ninth[3];
  for (int c = 0; c < 3; ++c) {
    low8[c] = Low8(tb.lb[c]);
    ninth[c] = _mm256_set1_epi32(tb.lb[c][8]);
  }
  // The moves whose channel bounds leave room, by their place in the list.
  alignas(32) int place[8 * kMoveRegisters + 8];
  int m = 0;
  const __m256i limit = _mm256_set1_epi32(bound);
  for (int r = 0; r < kMoveRegisters; ++r) {
    const __m256i sum =
        _mm256_add_epi32(_mm256_add_epi32(Lookup(low8[0], ninth[0], Low8(kMoveList.r[r])),
                                          Lookup(low8[1], ninth[1], Low8(kMoveList.g[r]))),
                         Lookup(low8[2], ninth[2], Low8(kMoveList.b[r])));
    const unsigned bits = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, sum))));
    int64_t packed;
    __builtin_memcpy(&packed, kMoveList.pack[bits], 8);
    const __m256i lanes = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(packed));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(place + m),
                        _mm256_add_epi32(lanes, _mm256_set1_epi32(8 * r)));
    m += __builtin_popcount(bits);
  }
  if (m == 0) return bound;
  for (int i = m; i < m + 4; ++i) place[i] = place[0];
  // The least (error << 10 | combination index) of those.
  __m128i best = _mm_set1_epi32(bound << 10);
  for (int i = 0; i < m; i += 4) {
    __m256i v[4];
    alignas(16) int index[4];
    for (int l = 0; l < 4; ++l) {
      const MoveRowsOf& move = kMoveRows.move[place[i + l]];
      index[l] = move.index;
      __m256i d[4], g[4], b[4];
      MoveDistances<kEntries>(tb, move, 0, d);
      MoveDistances<kEntries>(tb, move, 1, g);
      MoveDistances<kEntries>(tb, move, 2, b);
      for (int w = 0; w < kEntries; ++w)
        d[w] = _mm256_adds_epu16(_mm256_adds_epu16(d[w], b[w]), g[w]);
      v[l] = Nearest<kEntries>(d, tb.valid);
    }
    const __m128i keys = _mm_or_si128(_mm_slli_epi32(Totals4(v), 10),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(index)));
    const __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(m - i), _mm_setr_epi32(0, 1, 2, 3));
    best = _mm_min_epu32(best, _mm_blendv_epi8(best, keys, live));
  }
  best = _mm_min_epu32(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = _mm_min_epu32(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  const int key = _mm_cvtsi128_si32(best);
  if (key >= (bound << 10)) return bound;
  *out = bc1cube::Moved(e, key & 1023);
  return key >> 10;
}

}  // namespace

BC1_AVX2 int Bc1Avx2Cube(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                         Bc1Endpoints* out) {
  return mode == Bc1Mode::kFour ? CubeOf<4>(t, e, bound, out) : CubeOf<3>(t, e, bound, out);
}

BC1_AVX2 int Bc1Avx2Moves(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                          Bc1Endpoints* out) {
  return mode == Bc1Mode::kFour ? MovesOf<4>(t, e, bound, out) : MovesOf<3>(t, e, bound, out);
}

#endif  // BC1_HAVE_X86_KERNELS
