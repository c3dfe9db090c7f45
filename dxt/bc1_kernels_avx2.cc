#include "dxt/bc1_kernel_impls.h"

#ifdef BC1_HAVE_X86_KERNELS

#include <immintrin.h>

#include <climits>

#include "dxt/bc1_joint_steps.h"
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

__attribute__((target("avx2"))) inline __m256i Broadcast(__m128i v, int k) {
  const __m256i b = _mm256_broadcastsi128_si256(v);
  switch (k) {
    case 0:
      return _mm256_shuffle_epi32(b, 0x00);
    case 1:
      return _mm256_shuffle_epi32(b, 0x55);
    case 2:
      return _mm256_shuffle_epi32(b, 0xAA);
    default:
      return _mm256_shuffle_epi32(b, 0xFF);
  }
}

// Four registers of eight partial sums to their four totals.
__attribute__((target("avx2"))) inline __m128i Totals4(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

// A neighbour changes one channel, so each texel's squared distance to entry k from
// the other two channels is shared by its four candidates; only the changed channel's
// term is recomputed. The whole palette distance is kept and the channel's own term
// taken out, which leaves few enough registers live for the loops to unroll.
template <int kEntries>
__attribute__((target("avx2"))) void NeighboursOf(const Bc1Texels& t, const Bc1Endpoints& e,
                                                  Bc1Mode mode, int errors[12]) {
  __m256i x[3][2];
  for (int j = 0; j < 2; ++j) {
    x[0][j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.rz) + j);
    x[1][j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.gz) + j);
    x[2][j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bz) + j);
  }
  __m128i base[3];
  for (int c = 0; c < 3; ++c) base[c] = bc1x86::EndpointEntries(e, c, mode);
  __m256i total[kEntries][2];
  for (int k = 0; k < kEntries; ++k) {
    const __m256i rk = Broadcast(base[0], k), gk = Broadcast(base[1], k),
                  bk = Broadcast(base[2], k);
    for (int j = 0; j < 2; ++j) {
      const __m256i dr = _mm256_sub_epi16(x[0][j], rk);
      const __m256i dg = _mm256_sub_epi16(x[1][j], gk);
      const __m256i db = _mm256_sub_epi16(x[2][j], bk);
      total[k][j] =
          _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(dr, dr), _mm256_madd_epi16(dg, dg)),
                           _mm256_madd_epi16(db, db));
    }
  }
  const __m256i n = _mm256_set1_epi32(t.count);
  const __m256i valid0 = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i valid1 = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15));
  for (int c = 0; c < 3; ++c) {
    __m256i others[kEntries][2];
    for (int k = 0; k < kEntries; ++k) {
      const __m256i ck = Broadcast(base[c], k);
      for (int j = 0; j < 2; ++j) {
        const __m256i d = _mm256_sub_epi16(x[c][j], ck);
        others[k][j] = _mm256_sub_epi32(total[k][j], _mm256_madd_epi16(d, d));
      }
    }
    const int bits = kBc1ChannelBits[c];
    const int top = kBc1ChannelMax[c];
    __m256i sums[4];
    for (int m = 0; m < 4; ++m) {
      int q0 = e.c0[c], q1 = e.c1[c];
      int& q = m < 2 ? q0 : q1;
      q += m % 2 ? 1 : -1;
      // Out-of-range steps are computed clamped and reported as INT_MAX below.
      q = q < 0 ? 0 : (q > top ? top : q);
      const __m128i moved = bc1x86::ChannelEntries(Bc1Expand(q0, bits), Bc1Expand(q1, bits), mode);
      __m256i best[2] = {_mm256_set1_epi32(INT_MAX), _mm256_set1_epi32(INT_MAX)};
      for (int k = 0; k < kEntries; ++k) {
        const __m256i mk = Broadcast(moved, k);
        for (int j = 0; j < 2; ++j) {
          const __m256i d1 = _mm256_sub_epi16(x[c][j], mk);
          const __m256i d = _mm256_add_epi32(others[k][j], _mm256_madd_epi16(d1, d1));
          best[j] = _mm256_min_epi32(best[j], d);
        }
      }
      sums[m] =
          _mm256_add_epi32(_mm256_and_si256(best[0], valid0), _mm256_and_si256(best[1], valid1));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(errors + 4 * c),
                     Totals4(sums[0], sums[1], sums[2], sums[3]));
    if (e.c0[c] == 0) errors[4 * c] = INT_MAX;
    if (e.c0[c] == top) errors[4 * c + 1] = INT_MAX;
    if (e.c1[c] == 0) errors[4 * c + 2] = INT_MAX;
    if (e.c1[c] == top) errors[4 * c + 3] = INT_MAX;
  }
}

// Entry k of entries (lane k of bc1x86::ChannelEntries) in every 16-bit lane.
__attribute__((target("avx2"))) inline __m256i Spread(__m128i entries, int k) {
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(entries),
                             _mm256_set1_epi16(static_cast<int16_t>((4 * k) | ((4 * k + 1) << 8))));
}

__attribute__((target("avx2"))) inline __m256i Square16(__m256i x, __m256i entry) {
  const __m256i d = _mm256_sub_epi16(x, entry);
  return _mm256_mullo_epi16(d, d);
}

// The three channels of the sixteen texels, one 16-bit lane each.
__attribute__((target("avx2"))) inline void LoadChannels16(const Bc1Texels& t, __m256i x[3]) {
  x[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.r));
  x[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.g));
  x[2] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.b));
}

__attribute__((target("avx2"))) inline __m256i ValidLanes16(int count) {
  return _mm256_cmpgt_epi16(
      _mm256_set1_epi16(static_cast<int16_t>(count)),
      _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// Sixteen unsigned 16-bit lanes summed pairwise into 32-bit lanes. Flipping the top
// bit makes the lanes signed for the multiply-add; the 16 * 32768 it takes off is
// added back by Totals16.
__attribute__((target("avx2"))) inline __m256i PairSums16(__m256i v) {
  return _mm256_madd_epi16(_mm256_xor_si256(v, _mm256_set1_epi16(-32768)), _mm256_set1_epi16(1));
}

// The four totals of PairSums16 sums, what the flipped top bits took off added back.
__attribute__((target("avx2"))) inline __m128i Totals16(const __m256i sums[4]) {
  return _mm_add_epi32(Totals4(sums[0], sums[1], sums[2], sums[3]), _mm_set1_epi32(16 * 32768));
}

__attribute__((target("avx2"))) inline void StoreTotals16(const __m256i sums[4], int* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Totals16(sums));
}

// The endpoints' six channel values: c0[0], c0[1], c0[2], c1[0], c1[1], c1[2] in
// 32-bit lanes 0-5. Loaded as the descent stores them (16 bytes, then 8), so that
// the loads are forwarded from those stores.
__attribute__((target("avx2"))) inline __m256i LoadEndpoints(const Bc1Endpoints& e) {
  static_assert(sizeof(Bc1Endpoints) == 6 * sizeof(int), "c0 then c1, three channels each");
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e.c0))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e.c1 + 1)), 1);
}

// LoadEndpoints' values as 16-bit words 0-5, in both 128-bit halves.
__attribute__((target("avx2"))) inline __m256i EndpointWords(const Bc1Endpoints& e) {
  const __m256i q = LoadEndpoints(e);
  return _mm256_broadcastsi128_si256(
      _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
}

// Sixteen 16-bit lanes, lane i holding f(i).
template <typename F>
__attribute__((target("avx2"), always_inline)) inline __m256i Lanes16(F f) {
  return _mm256_setr_epi16(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10), f(11),
                           f(12), f(13), f(14), f(15));
}

// Steps of four candidates per channel: candidate m moves colour 0 by k0[m], colour 1
// by k1[m].
struct SingleSteps {  // colour 0 down, up, colour 1 down, up
  static constexpr int k0[4] = {-1, 1, 0, 0};
  static constexpr int k1[4] = {0, 0, -1, 1};
};
struct JointSteps {  // both colours by (-1, -1), (+1, +1), (-1, +1), (+1, -1)
  static constexpr int k0[4] = {-1, 1, -1, 1};
  static constexpr int k1[4] = {-1, 1, 1, -1};
};

// Where StepEntries puts candidate i's entries: its unpacks leave candidates 0-3 and
// 8-11 in one register, 4-7 and 12-15 in the other.
constexpr int StepSlot(int i) {
  return (i & 3) | ((i & 4) << 1) | ((i & 8) >> 1);
}

// Endpoint values q moved by step, clamped to 0..top and widened to eight bits by
// bit replication, q << 3 | q >> 2 (five bits) or q << 2 | q >> 4 (six), the shifts by
// lane as products: left is 8 or 4, right 2^14 or 2^12 (the high half of q * 2^14 is
// q >> 2).
__attribute__((target("avx2"), always_inline)) inline __m256i MovedEndpoint(__m256i q, __m256i step,
                                                                            __m256i top,
                                                                            __m256i left,
                                                                            __m256i right) {
  q = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(q, step), _mm256_setzero_si256()), top);
  return _mm256_or_si256(_mm256_mullo_epi16(q, left), _mm256_mulhi_epu16(q, right));
}

// The entries of the twelve candidates of Steps, candidate 4 * c + m stepping channel
// c by Steps' step m, one candidate per 16-bit lane (lanes 12-15 repeat 0-3): the
// endpoints are moved, clamped and widened in registers, the entries formed with the
// arithmetic of bc1x86::ChannelEntries. out[16 * k + StepSlot(i)] holds candidate i's
// entry k in both of its 16-bit halves, so that a 32-bit broadcast from memory, which
// takes no vector unit, spreads it to every 16-bit lane. words: EndpointWords.
template <int kEntries, typename Steps>
__attribute__((target("avx2"), always_inline)) inline void StepEntries(__m256i words,
                                                                       int32_t out[64]) {
  const auto channel = [](int i) { return (i / 4) % 3; };
  // Byte pairs of EndpointWords' word w.
  const auto pick = [](int w) { return static_cast<int16_t>((2 * w) | ((2 * w + 1) << 8)); };
  const __m256i top =
      Lanes16([&](int i) { return static_cast<int16_t>(kBc1ChannelMax[channel(i)]); });
  const __m256i left = Lanes16(
      [&](int i) { return static_cast<int16_t>(kBc1ChannelBits[channel(i)] == 5 ? 8 : 4); });
  const __m256i right = Lanes16([&](int i) {
    return static_cast<int16_t>(kBc1ChannelBits[channel(i)] == 5 ? 1 << 14 : 1 << 12);
  });
  static constexpr int kColour1Word[3] = {3, 4, 5};
  const __m256i step0 = Lanes16([](int i) { return static_cast<int16_t>(Steps::k0[i % 4]); });
  const __m256i step1 = Lanes16([](int i) { return static_cast<int16_t>(Steps::k1[i % 4]); });
  const __m256i a =
      MovedEndpoint(_mm256_shuffle_epi8(words, Lanes16([&](int i) { return pick(channel(i)); })),
                    step0, top, left, right);
  const __m256i b = MovedEndpoint(
      _mm256_shuffle_epi8(words, Lanes16([&](int i) { return pick(kColour1Word[channel(i)]); })),
      step1, top, left, right);
  __m256i entries[4];
  entries[0] = b;
  if (kEntries == 4) {
    const __m256i sum = _mm256_add_epi16(a, b);
    const __m256i third = _mm256_set1_epi16(21846);
    entries[1] = _mm256_mulhi_epu16(_mm256_add_epi16(sum, b), third);
    entries[2] = _mm256_mulhi_epu16(_mm256_add_epi16(sum, a), third);
    entries[3] = a;
  } else {
    entries[1] = _mm256_srli_epi16(_mm256_add_epi16(a, b), 1);
    entries[2] = a;
  }
  for (int k = 0; k < kEntries; ++k) {
    __m256i* to = reinterpret_cast<__m256i*>(out + 16 * k);
    _mm256_store_si256(to, _mm256_unpacklo_epi16(entries[k], entries[k]));
    _mm256_store_si256(to + 1, _mm256_unpackhi_epi16(entries[k], entries[k]));
  }
  // Read back from memory: kept in registers, the compiler would spread them by shifts.
  __asm__("" : "+m"(*reinterpret_cast<int32_t(*)[64]>(out)));
}

// StepEntries' entry k of the candidate stepping channel c by step m, in every 16-bit lane.
__attribute__((target("avx2"))) inline __m256i StepSpread(const int32_t entries[64], int c, int m,
                                                          int k) {
  return _mm256_set1_epi32(entries[16 * k + StepSlot(4 * c + m)]);
}

// All ones in lane 4 * c + m of the single steps that leave channel c's range (m: colour
// 0 down, up, colour 1 down, up), channels 0 and 1 in out[0], channel 2 in the low half
// of out[1].
__attribute__((target("avx2"))) inline void OutsideSteps(const Bc1Endpoints& e, __m256i out[2]) {
  const __m256i q = LoadEndpoints(e);
  out[0] =
      _mm256_cmpeq_epi32(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 0, 3, 3, 1, 1, 4, 4)),
                         _mm256_setr_epi32(0, kBc1ChannelMax[0], 0, kBc1ChannelMax[0], 0,
                                           kBc1ChannelMax[1], 0, kBc1ChannelMax[1]));
  out[1] =
      _mm256_cmpeq_epi32(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(2, 2, 5, 5, 2, 2, 5, 5)),
                         _mm256_setr_epi32(0, kBc1ChannelMax[2], 0, kBc1ChannelMax[2], 0,
                                           kBc1ChannelMax[2], 0, kBc1ChannelMax[2]));
}

// OutsideSteps for the joint steps (bc1_kernels.h, jointNeighbours): lane 4 * c + m of
// out[0] (channels 0, 1) and of the low half of out[1] (channel 2) for the steps of one
// channel of both colours, the high half of out[1] for those of all of one colour's
// channels, which leave the range where one of its channel's single steps does.
__attribute__((target("avx2"))) inline void OutsideJointSteps(const Bc1Endpoints& e,
                                                              __m256i out[2]) {
  const __m256i q = LoadEndpoints(e);
  // Colour 0 by -1, +1, -1, +1 and colour 1 by -1, +1, +1, -1: the ends each leaves by.
  const int r = kBc1ChannelMax[0], g = kBc1ChannelMax[1], b = kBc1ChannelMax[2];
  const __m256i both01 = _mm256_or_si256(
      _mm256_cmpeq_epi32(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)),
                         _mm256_setr_epi32(0, r, 0, r, 0, g, 0, g)),
      _mm256_cmpeq_epi32(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(3, 3, 3, 3, 4, 4, 4, 4)),
                         _mm256_setr_epi32(0, r, r, 0, 0, g, g, 0)));
  const __m128i both2 = _mm256_castsi256_si128(
      _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_permutevar8x32_epi32(q, _mm256_set1_epi32(2)),
                                         _mm256_setr_epi32(0, b, 0, b, 0, b, 0, b)),
                      _mm256_cmpeq_epi32(_mm256_permutevar8x32_epi32(q, _mm256_set1_epi32(5)),
                                         _mm256_setr_epi32(0, b, b, 0, 0, b, b, 0))));
  __m256i single[2];
  OutsideSteps(e, single);
  const __m128i all = _mm_or_si128(
      _mm_or_si128(_mm256_castsi256_si128(single[0]), _mm256_extracti128_si256(single[0], 1)),
      _mm256_castsi256_si128(single[1]));
  out[0] = both01;
  out[1] = _mm256_inserti128_si256(_mm256_castsi128_si256(both2), all, 1);
}

// Each texel's squared distance to entry k over the three channels. Saturating sums
// of non-negative terms do not depend on the order of adding.
template <int kEntries>
__attribute__((target("avx2"))) inline __m256i Whole(const __m256i square[3][kEntries], int k) {
  return _mm256_adds_epu16(_mm256_adds_epu16(square[0][k], square[1][k]), square[2][k]);
}

// The twelve single steps' totals of NeighboursOf16 from e's squared distances and the
// kept entries' whole distances (zero outside the block); kSmall where every one of
// those is below 32768, so that no nearest distance needs the top bit of its lane.
template <int kEntries, bool kSmall>
__attribute__((target("avx2"))) inline void StepTotals(const __m256i x[3],
                                                       const __m256i square[3][kEntries],
                                                       const __m256i kept[2], const Bc1Endpoints& e,
                                                       const int32_t steps[64], int errors[12]) {
  __m128i totals[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
    __m256i others[kEntries];
    for (int k = 0; k < kEntries; ++k) others[k] = _mm256_adds_epu16(square[c1][k], square[c2][k]);
    __m256i sums[4];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
      const int same = m < 2 ? 0 : kEntries - 1;
      __m256i best = kept[m < 2 ? 0 : 1];
#pragma GCC unroll 4
      for (int k = 0; k < kEntries; ++k) {
        if (k == same) continue;
        best = _mm256_min_epu16(
            best, _mm256_adds_epu16(others[k], Square16(x[c], StepSpread(steps, c, m, k))));
      }
      sums[m] = kSmall ? _mm256_madd_epi16(best, _mm256_set1_epi16(1)) : PairSums16(best);
    }
    totals[c] = kSmall ? Totals4(sums[0], sums[1], sums[2], sums[3])
                       : _mm_add_epi32(Totals4(sums[0], sums[1], sums[2], sums[3]),
                                       _mm_set1_epi32(16 * 32768));
  }
  // INT_MAX where a step leaves its channel's range: no total reaches 2^31, so an or
  // with INT_MAX gives INT_MAX. Stored whole, as the descent loads them
  // (bc1_step_choice.h), so that its loads are forwarded from these stores.
  __m256i outside[2];
  OutsideSteps(e, outside);
  const __m256i most = _mm256_set1_epi32(INT_MAX);
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(errors),
      _mm256_or_si256(_mm256_inserti128_si256(_mm256_castsi128_si256(totals[0]), totals[1], 1),
                      _mm256_and_si256(outside[0], most)));
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(errors + 8),
      _mm_or_si128(totals[2], _mm256_castsi256_si128(_mm256_and_si256(outside[1], most))));
}

// The same search with all sixteen texels in one register of unsigned 16-bit lanes:
// a channel's squared difference (at most 255^2) fits one, and the sum of three
// saturates at 65535. Each channel's squared distances to e's entries are formed
// once and shared by the error of e (with w: to *error, as Error16 forms it, and the
// weights to w) and every step. Totals are exact unless some texel's distance to
// an entry that a step keeps saturated; then false is returned and the 32-bit
// search has to answer.
template <int kEntries>
__attribute__((target("avx2"), always_inline)) inline bool NeighboursOf16(const Bc1Texels& t,
                                                                          const Bc1Endpoints& e,
                                                                          int errors[12],
                                                                          int16_t* w = nullptr,
                                                                          int* error = nullptr) {
  // The steps' entries first: their chains are long, the squares' work hides them.
  alignas(32) int32_t steps[64];
  StepEntries<kEntries, SingleSteps>(EndpointWords(e), steps);
  __m256i x[3];
  LoadChannels16(t, x);
  const Bc1Mode mode = kEntries == 4 ? Bc1Mode::kFour : Bc1Mode::kThree;
  __m256i square[3][kEntries];
  for (int c = 0; c < 3; ++c) {
    const __m128i base = bc1x86::EndpointEntries(e, c, mode);
    for (int k = 0; k < kEntries; ++k) square[c][k] = Square16(x[c], Spread(base, k));
  }
  const __m256i valid = ValidLanes16(t.count);
  if (w) {
    __m256i best = Whole<kEntries>(square, 0), bestK = _mm256_setzero_si256();
#pragma GCC unroll 3
    for (int k = 1; k < kEntries; ++k) {
      const __m256i nearer = _mm256_min_epu16(best, Whole<kEntries>(square, k));
      bestK = _mm256_blendv_epi8(_mm256_set1_epi16(static_cast<int16_t>(k)), bestK,
                                 _mm256_cmpeq_epi16(nearer, best));
      best = nearer;
    }
    best = _mm256_and_si256(best, valid);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(best, _mm256_set1_epi16(-1))) != 0) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), _mm256_and_si256(bestK, valid));
    const __m256i sum8 = PairSums16(best);
    *error = bc1x86::HorizontalSum(
                 _mm_add_epi32(_mm256_castsi256_si128(sum8), _mm256_extracti128_si256(sum8, 1))) +
             16 * 32768;
  }
  // A step of colour 0 leaves the entry of weight 0 (colour 1) as it is, a step of
  // colour 1 the entry of the top weight (colour 0): their whole distances, zero
  // outside the block, start all the steps' minima. So no step's nearest distance
  // exceeds them, and every total is exact unless one of them saturated.
  const __m256i kept[2] = {_mm256_and_si256(Whole<kEntries>(square, 0), valid),
                           _mm256_and_si256(Whole<kEntries>(square, kEntries - 1), valid)};
  const __m256i saturated =
      _mm256_cmpeq_epi16(_mm256_max_epu16(kept[0], kept[1]), _mm256_set1_epi16(-1));
  if (_mm256_movemask_epi8(saturated) != 0) return false;
  // Below 32768 everywhere, the distances are summed as signed lanes as they are.
  if ((_mm256_movemask_epi8(_mm256_max_epu16(kept[0], kept[1])) & 0xAAAAAAAA) == 0) {
    StepTotals<kEntries, true>(x, square, kept, e, steps, errors);
  } else {
    StepTotals<kEntries, false>(x, square, kept, e, steps, errors);
  }
  return true;
}

// The palette error on 16-bit lanes as in NeighboursOf16; false where a texel's
// nearest distance saturated.
template <int kEntries, bool kWeights>
__attribute__((target("avx2"), always_inline)) inline bool Error16(const Bc1Texels& t,
                                                                   const Bc1Endpoints& e,
                                                                   int16_t* w, int* error) {
  __m256i x[3];
  LoadChannels16(t, x);
  const Bc1Mode mode = kEntries == 4 ? Bc1Mode::kFour : Bc1Mode::kThree;
  __m128i entry[3];
  for (int c = 0; c < 3; ++c) entry[c] = bc1x86::EndpointEntries(e, c, mode);
  __m256i best = _mm256_set1_epi16(-1), bestK = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int k = 0; k < kEntries; ++k) {
    const __m256i d = _mm256_adds_epu16(
        _mm256_adds_epu16(Square16(x[0], Spread(entry[0], k)), Square16(x[1], Spread(entry[1], k))),
        Square16(x[2], Spread(entry[2], k)));
    const __m256i nearer = _mm256_min_epu16(best, d);
    if (kWeights && k > 0) {
      const __m256i kept = _mm256_cmpeq_epi16(nearer, best);
      bestK = _mm256_blendv_epi8(_mm256_set1_epi16(static_cast<int16_t>(k)), bestK, kept);
    }
    best = nearer;
  }
  const __m256i valid = ValidLanes16(t.count);
  best = _mm256_and_si256(best, valid);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(best, _mm256_set1_epi16(-1))) != 0) return false;
  if (kWeights) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), _mm256_and_si256(bestK, valid));
  }
  const __m256i sum8 = PairSums16(best);
  *error = bc1x86::HorizontalSum(
               _mm_add_epi32(_mm256_castsi256_si128(sum8), _mm256_extracti128_si256(sum8, 1))) +
           16 * 32768;
  return true;
}

__attribute__((target("avx2"))) BC1_HOT int Error(const Bc1Texels& t, const Bc1Endpoints& e,
                                                  Bc1Mode mode, int16_t* w) {
  int error;
  if (mode == Bc1Mode::kFour
          ? (w ? Error16<4, true>(t, e, w, &error) : Error16<4, false>(t, e, nullptr, &error))
          : (w ? Error16<3, true>(t, e, w, &error) : Error16<3, false>(t, e, nullptr, &error))) {
    return error;
  }
  const Texels x = LoadTexels(t);
  const __m128i rg =
      bc1x86::RedGreen(bc1x86::EndpointEntries(e, 0, mode), bc1x86::EndpointEntries(e, 1, mode));
  const __m128i b = bc1x86::EndpointEntries(e, 2, mode);
  const int entries = mode == Bc1Mode::kFour ? 4 : 3;
  return w ? PaletteError<true>(x, t.count, rg, b, entries, w)
           : PaletteError<false>(x, t.count, rg, b, entries, nullptr);
}

// Error16 of each candidate with the texels loaded once, four candidates' lanes summed
// by one reduction. A candidate whose nearest distance saturated in some texel is
// answered by Error.
template <int kEntries>
__attribute__((target("avx2"))) BC1_HOT void ErrorsOf16(const Bc1Texels& t,
                                                        const Bc1Endpoints* ends, int n,
                                                        int* errors) {
  __m256i x[3];
  LoadChannels16(t, x);
  const Bc1Mode mode = kEntries == 4 ? Bc1Mode::kFour : Bc1Mode::kThree;
  const __m256i valid = ValidLanes16(t.count);
  for (int i = 0; i < n; i += 4) {
    __m256i sums[4];
    unsigned saturated = 0;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      // Past the last candidate, the last one again (its totals are not stored).
      const Bc1Endpoints& e = ends[i + j < n ? i + j : n - 1];
      __m128i entry[3];
      for (int c = 0; c < 3; ++c) entry[c] = bc1x86::EndpointEntries(e, c, mode);
      __m256i best = _mm256_set1_epi16(-1);
#pragma GCC unroll 4
      for (int k = 0; k < kEntries; ++k) {
        const __m256i d = _mm256_adds_epu16(_mm256_adds_epu16(Square16(x[0], Spread(entry[0], k)),
                                                              Square16(x[1], Spread(entry[1], k))),
                                            Square16(x[2], Spread(entry[2], k)));
        best = _mm256_min_epu16(best, d);
      }
      best = _mm256_and_si256(best, valid);
      saturated |= static_cast<unsigned>(
                       _mm256_movemask_epi8(_mm256_cmpeq_epi16(best, _mm256_set1_epi16(-1))) != 0)
                   << j;
      sums[j] = PairSums16(best);
    }
    alignas(16) int out[4];
    StoreTotals16(sums, out);
    for (int j = 0; j < 4 && i + j < n; ++j) {
      errors[i + j] = (saturated >> j) & 1u ? Error(t, ends[i + j], mode, nullptr) : out[j];
    }
  }
}

__attribute__((target("avx2"))) BC1_HOT void ErrorsOf(const Bc1Texels& t, const Bc1Endpoints* ends,
                                                      int n, Bc1Mode mode, int* errors) {
  if (mode == Bc1Mode::kFour) {
    ErrorsOf16<4>(t, ends, n, errors);
  } else {
    ErrorsOf16<3>(t, ends, n, errors);
  }
}

__attribute__((target("avx2"))) BC1_HOT void Neighbours(const Bc1Texels& t, const Bc1Endpoints& e,
                                                        Bc1Mode mode, int errors[12]) {
  if (mode == Bc1Mode::kFour) {
    if (!NeighboursOf16<4>(t, e, errors)) NeighboursOf<4>(t, e, mode, errors);
  } else {
    if (!NeighboursOf16<3>(t, e, errors)) NeighboursOf<3>(t, e, mode, errors);
  }
}

__attribute__((target("avx2"))) BC1_HOT int ErrorAndNeighbours(const Bc1Texels& t,
                                                               const Bc1Endpoints& e, Bc1Mode mode,
                                                               int16_t w[16], int errors[12]) {
  int error = 0;
  const bool exact = mode == Bc1Mode::kFour ? NeighboursOf16<4>(t, e, errors, w, &error)
                                            : NeighboursOf16<3>(t, e, errors, w, &error);
  if (exact) return error;
  error = Error(t, e, mode, w);
  if (mode == Bc1Mode::kFour) {
    NeighboursOf<4>(t, e, mode, errors);
  } else {
    NeighboursOf<3>(t, e, mode, errors);
  }
  return error;
}

// The joint steps on 16-bit lanes as in NeighboursOf16. A step of one channel of
// both colours changes only that channel's entries; a step of all of one colour's
// channels leaves the other colour's entry as it is. False where some texel's
// nearest distance saturated.
template <int kEntries>
__attribute__((target("avx2"))) bool JointNeighboursOf16(const Bc1Texels& t, const Bc1Endpoints& e,
                                                         int errors[16]) {
  // The steps' entries first, as in NeighboursOf16: one channel of both colours by
  // (-1, -1), (+1, +1), (-1, +1), (+1, -1), and each channel's single steps.
  alignas(32) int32_t joint[64], single[64];
  const __m256i words = EndpointWords(e);
  StepEntries<kEntries, JointSteps>(words, joint);
  StepEntries<kEntries, SingleSteps>(words, single);
  __m256i x[3];
  LoadChannels16(t, x);
  const Bc1Mode mode = kEntries == 4 ? Bc1Mode::kFour : Bc1Mode::kThree;
  __m256i square[3][kEntries];
  for (int c = 0; c < 3; ++c) {
    const __m128i base = bc1x86::EndpointEntries(e, c, mode);
    for (int k = 0; k < kEntries; ++k) square[c][k] = Square16(x[c], Spread(base, k));
  }
  const __m256i valid = ValidLanes16(t.count);
  __m256i worst = _mm256_setzero_si256();
  __m128i totals[4];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
    __m256i others[kEntries];
    for (int k = 0; k < kEntries; ++k) others[k] = _mm256_adds_epu16(square[c1][k], square[c2][k]);
    __m256i sums[4];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
      __m256i best = _mm256_set1_epi16(-1);
#pragma GCC unroll 4
      for (int k = 0; k < kEntries; ++k) {
        best = _mm256_min_epu16(
            best, _mm256_adds_epu16(others[k], Square16(x[c], StepSpread(joint, c, m, k))));
      }
      best = _mm256_and_si256(best, valid);
      worst = _mm256_max_epu16(worst, best);
      sums[m] = PairSums16(best);
    }
    totals[c] = Totals16(sums);
  }
  // All channels of one colour: colour 0 keeps the entry of weight 0, colour 1 the
  // entry of the top weight.
  __m256i sums[4];
#pragma GCC unroll 4
  for (int m = 0; m < 4; ++m) {
    const int kept = m < 2 ? 0 : kEntries - 1;
    __m256i best = Whole<kEntries>(square, kept);
#pragma GCC unroll 4
    for (int k = 0; k < kEntries; ++k) {
      if (k == kept) continue;
      const __m256i d =
          _mm256_adds_epu16(_mm256_adds_epu16(Square16(x[0], StepSpread(single, 0, m, k)),
                                              Square16(x[1], StepSpread(single, 1, m, k))),
                            Square16(x[2], StepSpread(single, 2, m, k)));
      best = _mm256_min_epu16(best, d);
    }
    best = _mm256_and_si256(best, valid);
    worst = _mm256_max_epu16(worst, best);
    sums[m] = PairSums16(best);
  }
  totals[3] = Totals16(sums);
  // INT_MAX where a step leaves a channel's range, as in StepTotals; stored whole, as
  // Bc1ChooseJointAvx2 loads them.
  __m256i outside[2];
  OutsideJointSteps(e, outside);
  const __m256i most = _mm256_set1_epi32(INT_MAX);
  for (int h = 0; h < 2; ++h) {
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(errors) + h,
        _mm256_or_si256(
            _mm256_inserti128_si256(_mm256_castsi128_si256(totals[2 * h]), totals[2 * h + 1], 1),
            _mm256_and_si256(outside[h], most)));
  }
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(worst, _mm256_set1_epi16(-1))) == 0;
}

__attribute__((target("avx2"))) void JointNeighbours(const Bc1Texels& t, const Bc1Endpoints& e,
                                                     Bc1Mode mode, int errors[16]) {
  const bool exact = mode == Bc1Mode::kFour ? JointNeighboursOf16<4>(t, e, errors)
                                            : JointNeighboursOf16<3>(t, e, errors);
  if (exact) return;
  bc1joint::JointNeighbours(
      e, [&](const Bc1Endpoints& n) { return Error(t, n, mode, nullptr); }, errors);
}

// As the SSE2 projection, eight texels per register; the float operations per texel
// are the same, so are the weights.
__attribute__((target("avx2"))) void Project(const Bc1Texels& t, const float axis[3], int steps,
                                             int16_t w[16]) {
  const __m256 ax = _mm256_set1_ps(axis[0]), ay = _mm256_set1_ps(axis[1]),
               az = _mm256_set1_ps(axis[2]);
  __m256 proj[2];
  for (int j = 0; j < 2; ++j) {
    const __m256 r = _mm256_cvtepi32_ps(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.r) + j)));
    const __m256 g = _mm256_cvtepi32_ps(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.g) + j)));
    const __m256 b = _mm256_cvtepi32_ps(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.b) + j)));
    proj[j] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, ax), _mm256_mul_ps(g, ay)),
                            _mm256_mul_ps(b, az));
  }
  const __m256i n = _mm256_set1_epi32(t.count);
  const __m256i valid[2] = {_mm256_cmpgt_epi32(n, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                            _mm256_cmpgt_epi32(n, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15))};
  // Lanes past the texel count take texel 0's value, which leaves the extremes alone.
  const __m256 first = _mm256_permutevar8x32_ps(proj[0], _mm256_setzero_si256());
  const __m256 v0 = _mm256_blendv_ps(first, proj[0], _mm256_castsi256_ps(valid[0]));
  const __m256 v1 = _mm256_blendv_ps(first, proj[1], _mm256_castsi256_ps(valid[1]));
  __m128 lo = _mm_min_ps(_mm256_castps256_ps128(_mm256_min_ps(v0, v1)),
                         _mm256_extractf128_ps(_mm256_min_ps(v0, v1), 1));
  __m128 hi = _mm_max_ps(_mm256_castps256_ps128(_mm256_max_ps(v0, v1)),
                         _mm256_extractf128_ps(_mm256_max_ps(v0, v1), 1));
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
  const float loS = _mm_cvtss_f32(lo), hiS = _mm_cvtss_f32(hi);
  const float scaleS = hiS > loS ? static_cast<float>(steps) / (hiS - loS) : 0.0f;
  const __m256 scale = _mm256_set1_ps(scaleS), half = _mm256_set1_ps(0.5f);
  const __m256 top = _mm256_set1_ps(static_cast<float>(steps));
  const __m256 low = _mm256_set1_ps(loS);
  __m256i s[2];
  for (int j = 0; j < 2; ++j) {
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(proj[j], low), scale), half);
    s[j] = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_min_ps(v, top)), valid[j]);
  }
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(w),
      _mm256_permute4x64_epi64(_mm256_packs_epi32(s[0], s[1]), _MM_SHUFFLE(3, 1, 2, 0)));
}

__attribute__((target("avx2"))) inline __m256i Load16(const int16_t* v) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
}

__attribute__((target("avx2"))) inline int Total(__m256i v) {
  return bc1x86::HorizontalSum(
      _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// Sixteen texels per register; sums of products by multiply-add, reduced four at a
// time.
__attribute__((target("avx2"))) void Moments(const Bc1Texels& t, int s[3], int p[6]) {
  const __m256i r = Load16(t.r), g = Load16(t.g), b = Load16(t.b);
  const __m256i ones = _mm256_set1_epi16(1);
  int out[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   Totals4(_mm256_madd_epi16(r, ones), _mm256_madd_epi16(g, ones),
                           _mm256_madd_epi16(b, ones), _mm256_madd_epi16(r, r)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                   Totals4(_mm256_madd_epi16(r, g), _mm256_madd_epi16(r, b),
                           _mm256_madd_epi16(g, g), _mm256_madd_epi16(g, b)));
  for (int c = 0; c < 3; ++c) s[c] = out[c];
  for (int c = 0; c < 5; ++c) p[c] = out[3 + c];
  p[5] = Total(_mm256_madd_epi16(b, b));
}

__attribute__((target("avx2"))) void WeightMoments(const Bc1Texels& t, const int16_t w[16],
                                                   int m[5]) {
  const __m256i x = Load16(w);
  int out[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   Totals4(_mm256_madd_epi16(x, _mm256_set1_epi16(1)), _mm256_madd_epi16(x, x),
                           _mm256_madd_epi16(x, Load16(t.r)), _mm256_madd_epi16(x, Load16(t.g))));
  for (int c = 0; c < 4; ++c) m[c] = out[c];
  m[4] = Total(_mm256_madd_epi16(x, Load16(t.b)));
}

// Each texel's entry looked up by its weight with a byte shuffle (the weight in the low
// byte, the high byte's index set so that it reads zero), all 16 texels in one register.
__attribute__((target("avx2"))) int RoundedError(const Bc1Texels& t, const Bc1Endpoints& e,
                                                 Bc1Mode mode, const int16_t w[16]) {
  const int d = mode == Bc1Mode::kFour ? 3 : 2;
  const __m256i index = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)),
                                        _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
  const __m256i valid = ValidLanes16(t.count);
  __m256i x[3];
  LoadChannels16(t, x);
  __m256i sum = _mm256_setzero_si256();
  for (int c = 0; c < 3; ++c) {
    const int a8 = Bc1Expand(e.c0[c], kBc1ChannelBits[c]);
    const int b8 = Bc1Expand(e.c1[c], kBc1ChannelBits[c]);
    uint32_t entries = 0;
    for (int k = 0; k <= d; ++k) {
      entries |= static_cast<uint32_t>((k * a8 + (d - k) * b8 + 1) / d) << (8 * k);
    }
    const __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(entries)), index);
    const __m256i diff = _mm256_and_si256(valid, _mm256_sub_epi16(x[c], v));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(diff, diff));
  }
  return bc1x86::HorizontalSum(
      _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
}

}  // namespace

const Bc1Kernels kBc1Avx2Kernels = {
    Error,        Neighbours,         JointNeighbours, Moments,          WeightMoments,
    Project,      ErrorAndNeighbours, RoundedError,    Bc1Avx2PairSteps, Bc1Avx2Cube,
    Bc1Avx2Moves, Bc1Avx2TexelMoves,  ErrorsOf};

int Bc1Avx2Error(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int16_t* w) {
  return Error(t, e, mode, w);
}
void Bc1Avx2ErrorsOf(const Bc1Texels& t, const Bc1Endpoints* ends, int n, Bc1Mode mode,
                     int* errors) {
  ErrorsOf(t, ends, n, mode, errors);
}
void Bc1Avx2Moments(const Bc1Texels& t, int s[3], int p[6]) {
  Moments(t, s, p);
}
void Bc1Avx2WeightMoments(const Bc1Texels& t, const int16_t w[16], int m[5]) {
  WeightMoments(t, w, m);
}
void Bc1Avx2Project(const Bc1Texels& t, const float axis[3], int steps, int16_t w[16]) {
  Project(t, axis, steps, w);
}
int Bc1Avx2RoundedError(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                        const int16_t w[16]) {
  return RoundedError(t, e, mode, w);
}

#endif  // BC1_HAVE_X86_KERNELS
