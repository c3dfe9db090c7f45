#include "dxt/bc1_kernel_impls.h"

#ifdef BC1_HAVE_X86_KERNELS

#include <immintrin.h>

#include <climits>

#include "dxt/bc1_kernel_x86.h"

// The AVX2 16-bit searches with two candidates side by side: lanes 0-15 hold the
// sixteen texels for one candidate, lanes 16-31 the same texels for the next. Each
// candidate's entries sit in its half, so every step of the AVX2 kernel is done for
// two candidates by one instruction; the arithmetic per lane is the same (saturating
// unsigned 16-bit sums, the minimum over entries), so are the totals.

#define BC1_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

// Halves moved by the masked forms of insert and shuffle with a defined source: GCC
// 12's unmasked broadcast, insert, extract and shuffle intrinsics start from
// undefined registers, which -Werror=uninitialized refuses.
BC1_AVX512 inline __m512i Halves(__m256i lo, __m256i hi) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = _mm512_mask_inserti64x4(zero, 0xFF, zero, lo, 0);
  return _mm512_mask_inserti64x4(zero, 0xFF, low, hi, 1);
}

BC1_AVX512 inline __m256i LowHalf(__m512i v) {
  return _mm512_mask_extracti64x4_epi64(_mm256_setzero_si256(), 0xF, v, 0);
}

// Entry k of lo's entries in every lane of the low half, of hi's in the high half.
BC1_AVX512 inline __m512i Spread2(__m128i lo, __m128i hi, int k) {
  const __m512i both = Halves(_mm256_broadcastsi128_si256(lo), _mm256_broadcastsi128_si256(hi));
  return _mm512_shuffle_epi8(both,
                             _mm512_set1_epi16(static_cast<int16_t>((4 * k) | ((4 * k + 1) << 8))));
}

BC1_AVX512 inline __m512i Spread1(__m128i entries, int k) {
  return Spread2(entries, entries, k);
}

BC1_AVX512 inline __m512i Square(__m512i x, __m512i entry) {
  const __m512i d = _mm512_sub_epi16(x, entry);
  return _mm512_mullo_epi16(d, d);
}

struct Search {
  __m512i x[3];          // the texels' channels, in both halves
  __m512i square[3][4];  // [c][k]: channel c's squared distance to entry k of e
  __m512i valid;         // lanes of texels inside the block, in both halves
  __m512i worst;         // the largest nearest distance so far
};

template <int kEntries>
BC1_AVX512 inline Search StartSearch(const Bc1Texels& t, const Bc1Endpoints& e) {
  const Bc1Mode mode = kEntries == 4 ? Bc1Mode::kFour : Bc1Mode::kThree;
  Search s;
  const int16_t* channels[3] = {t.r, t.g, t.b};
  for (int c = 0; c < 3; ++c) {
    s.x[c] = Halves(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels[c])),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels[c])));
    const __m128i base = bc1x86::EndpointEntries(e, c, mode);
    for (int k = 0; k < kEntries; ++k) s.square[c][k] = Square(s.x[c], Spread1(base, k));
  }
  const __m256i lanes =
      _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(t.count)),
                         _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  s.valid = Halves(lanes, lanes);
  s.worst = _mm512_setzero_si512();
  return s;
}

// The nearest distances of two candidates masked to the valid texels, summed in
// 32-bit pairs (the top bit flipped for the signed multiply-add; Store adds back
// 16 * 32768 per candidate).
BC1_AVX512 inline __m512i Finish(Search* s, __m512i best) {
  best = _mm512_and_si512(best, s->valid);
  s->worst = _mm512_max_epu16(s->worst, best);
  return _mm512_madd_epi16(_mm512_xor_si512(best, _mm512_set1_epi16(-32768)), _mm512_set1_epi16(1));
}

BC1_AVX512 inline bool Saturated(const Search& s) {
  return _mm512_cmpeq_epi16_mask(s.worst, _mm512_set1_epi16(-1)) != 0;
}

// Each texel's squared distance to entry k of e.
BC1_AVX512 inline __m512i WholeDistance(const Search& s, int k) {
  return _mm512_adds_epu16(_mm512_adds_epu16(s.square[0][k], s.square[1][k]), s.square[2][k]);
}

// Per entry k, each texel's squared distance over the two channels other than c.
template <int kEntries>
BC1_AVX512 inline void OtherChannels(const Search& s, int c, __m512i others[kEntries]) {
  const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
  for (int k = 0; k < kEntries; ++k)
    others[k] = _mm512_adds_epu16(s.square[c1][k], s.square[c2][k]);
}

inline bool InRange(int q, int c) {
  return q >= 0 && q <= kBc1ChannelMax[c];
}

// The entries of channel c for four candidates at once, candidate m moving colour 0
// by the low and colour 1 by the high 16 bits of steps' lanes 4m..4m+3: 32-bit lane
// 4m + k holds candidate m's entry k in its low half. The endpoints are moved, clamped
// and widened in registers, the entries formed as bc1x86::ChannelEntries forms them.
template <int kEntries>
BC1_AVX512 inline __m512i EntriesOf(int c, __m512i q);

template <int kEntries>
BC1_AVX512 inline __m512i StepEntries(const Bc1Endpoints& e, int c, __m512i steps) {
  const int top = kBc1ChannelMax[c];
  __m512i q = _mm512_add_epi16(_mm512_set1_epi32(e.c0[c] | (e.c1[c] << 16)), steps);
  q = _mm512_min_epi16(_mm512_max_epi16(q, _mm512_setzero_si512()),
                       _mm512_set1_epi16(static_cast<int16_t>(top)));
  return EntriesOf<kEntries>(c, q);
}

// The entries of channel c from its endpoints in q's 32-bit lanes (colour 0 in the low
// 16 bits, colour 1 in the high), lane 4m + k taking entry k of lane 4m's endpoints.
template <int kEntries>
BC1_AVX512 inline __m512i EntriesOf(int c, __m512i q) {
  const __m512i wide = kBc1ChannelBits[c] == 5
                           ? _mm512_or_si512(_mm512_slli_epi16(q, 3), _mm512_srli_epi16(q, 2))
                           : _mm512_or_si512(_mm512_slli_epi16(q, 2), _mm512_srli_epi16(q, 4));
  if (kEntries == 4) {
    const __m512i sums = _mm512_madd_epi16(
        wide, _mm512_setr_epi32(3 << 16, 1 | (2 << 16), 2 | (1 << 16), 3, 3 << 16, 1 | (2 << 16),
                                2 | (1 << 16), 3, 3 << 16, 1 | (2 << 16), 2 | (1 << 16), 3, 3 << 16,
                                1 | (2 << 16), 2 | (1 << 16), 3));
    return _mm512_mulhi_epu16(sums, _mm512_set1_epi32(21846));
  }
  const __m512i sums = _mm512_madd_epi16(
      wide, _mm512_setr_epi32(2 << 16, 1 | (1 << 16), 2, 0, 2 << 16, 1 | (1 << 16), 2, 0, 2 << 16,
                              1 | (1 << 16), 2, 0, 2 << 16, 1 | (1 << 16), 2, 0));
  return _mm512_maskz_srli_epi32(0xFFFF, sums, 1);
}

// Candidate m's steps in lanes 4m..4m+3 (colour 0 | colour 1 << 16), for StepEntries.
BC1_AVX512 inline __m512i StepLanes(int m0, int m1, int m2, int m3) {
  return _mm512_setr_epi32(m0, m0, m0, m0, m1, m1, m1, m1, m2, m2, m2, m2, m3, m3, m3, m3);
}

// The single steps: colour 0 down, up, colour 1 down, up.
template <int kEntries>
BC1_AVX512 inline __m512i SingleStepEntries(const Bc1Endpoints& e, int c) {
  return StepEntries<kEntries>(e, c, StepLanes(0xFFFF, 1, -65536, 65536));
}

// Entry k of candidate m in every lane of the low half, of candidate m + 1 in the
// high half, from SingleStepEntries' lanes.
BC1_AVX512 inline __m512i SpreadPair(__m512i entries, int m, int k) {
  const __m512i index =
      _mm512_mask_blend_epi16(0xFFFF0000u, _mm512_set1_epi16(static_cast<int16_t>(2 * (4 * m + k))),
                              _mm512_set1_epi16(static_cast<int16_t>(2 * (4 * (m + 1) + k))));
  return _mm512_maskz_permutexvar_epi16(0xFFFFFFFFu, index, entries);
}

// Four registers of pair sums (Finish) to their eight totals, in candidate order: the
// low half's candidate of a, its high half's, then b's, c's and d's; bias added (what
// the sums' flipped top bits took off).
BC1_AVX512 inline __m256i PairTotals(__m512i a, __m512i b, __m512i c, __m512i d,
                                     int bias = 16 * 32768) {
  const __m512i ab = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(0xFFFF, a, b),
                                      _mm512_maskz_unpackhi_epi32(0xFFFF, a, b));
  const __m512i cd = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(0xFFFF, c, d),
                                      _mm512_maskz_unpackhi_epi32(0xFFFF, c, d));
  // 128-bit lane j: the sums of a, b, c, d over their lane j.
  const __m512i abcd = _mm512_add_epi32(_mm512_maskz_unpacklo_epi64(0xFF, ab, cd),
                                        _mm512_maskz_unpackhi_epi64(0xFF, ab, cd));
  const __m512i halves =
      _mm512_add_epi32(abcd, _mm512_maskz_shuffle_i64x2(0xFF, abcd, abcd, _MM_SHUFFLE(2, 3, 0, 1)));
  // Lanes 0-3: the low halves' totals of a..d; lanes 8-11: the high halves'.
  const __m512i order = _mm512_setr_epi32(0, 8, 1, 9, 2, 10, 3, 11, 0, 0, 0, 0, 0, 0, 0, 0);
  return _mm256_add_epi32(LowHalf(_mm512_maskz_permutexvar_epi32(0xFFFF, order, halves)),
                          _mm256_set1_epi32(bias));
}

// The error of e itself and each texel's weight, from the search's squared distances
// as the AVX2 error kernel forms them (the lowest weight on ties); false where a
// texel's nearest distance saturated.
template <int kEntries>
BC1_AVX512 inline bool BaseError(const Search& s, int16_t w[16], int* error) {
  const __m256i valid = LowHalf(s.valid);
  __m256i best = LowHalf(WholeDistance(s, 0)), bestK = _mm256_setzero_si256();
#pragma GCC unroll 3
  for (int k = 1; k < kEntries; ++k) {
    const __m256i d = LowHalf(WholeDistance(s, k));
    const __m256i nearer = _mm256_min_epu16(best, d);
    bestK = _mm256_blendv_epi8(_mm256_set1_epi16(static_cast<int16_t>(k)), bestK,
                               _mm256_cmpeq_epi16(nearer, best));
    best = nearer;
  }
  best = _mm256_and_si256(best, valid);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(best, _mm256_set1_epi16(-1))) != 0) return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), _mm256_and_si256(bestK, valid));
  const __m256i pairs =
      _mm256_madd_epi16(_mm256_xor_si256(best, _mm256_set1_epi16(-32768)), _mm256_set1_epi16(1));
  *error = bc1x86::HorizontalSum(
               _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1))) +
           16 * 32768;
  return true;
}

// The twelve single steps' totals from e's squared distances and the kept entries'
// whole distances (zero outside the block); kSmall where every one of those is below
// 32768, so that no nearest distance needs the top bit of its lane and the pairs are
// summed as signed lanes as they are.
template <int kEntries, bool kSmall>
BC1_AVX512 inline void StepTotals(const Search& s, const Bc1Endpoints& e, const __m512i whole[2],
                                  int errors[12]) {
  const int kept[2] = {0, kEntries - 1};
  __m512i sums[6];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    __m512i others[kEntries];
    OtherChannels<kEntries>(s, c, others);
    const __m512i entries = SingleStepEntries<kEntries>(e, c);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m512i best = whole[h];
#pragma GCC unroll 4
      for (int k = 0; k < kEntries; ++k) {
        if (k == kept[h]) continue;
        best = _mm512_min_epu16(
            best, _mm512_adds_epu16(others[k], Square(s.x[c], SpreadPair(entries, 2 * h, k))));
      }
      sums[2 * c + h] = kSmall
                            ? _mm512_madd_epi16(best, _mm512_set1_epi16(1))
                            : _mm512_madd_epi16(_mm512_xor_si512(best, _mm512_set1_epi16(-32768)),
                                                _mm512_set1_epi16(1));
    }
  }
  const int bias = kSmall ? 0 : 16 * 32768;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(errors),
                      PairTotals(sums[0], sums[1], sums[2], sums[3], bias));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(errors + 8),
                   _mm256_castsi256_si128(PairTotals(sums[4], sums[5], sums[4], sums[5], bias)));
}

// The single steps' errors; with w, also the error of e (to *error) and its weights.
// A step of colour 0 (candidates 0, 1) keeps the entry of weight 0, a step of colour 1
// (candidates 2, 3) the top one: their whole distances, masked to the block, start
// the pairs. So no step's nearest distance exceeds them, nor is nonzero outside the
// block, and every total is exact unless one of them saturated: false then.
template <int kEntries>
BC1_AVX512 BC1_HOT bool NeighboursOf(const Bc1Texels& t, const Bc1Endpoints& e, int errors[12],
                                     int16_t* w = nullptr, int* error = nullptr) {
  Search s = StartSearch<kEntries>(t, e);
  if (w && !BaseError<kEntries>(s, w, error)) return false;
  const __m512i whole[2] = {_mm512_and_si512(WholeDistance(s, 0), s.valid),
                            _mm512_and_si512(WholeDistance(s, kEntries - 1), s.valid)};
  const __m512i bound = _mm512_max_epu16(whole[0], whole[1]);
  if (_mm512_cmpeq_epi16_mask(bound, _mm512_set1_epi16(-1)) != 0) return false;
  if (_mm512_movepi16_mask(bound) == 0) {
    StepTotals<kEntries, true>(s, e, whole, errors);
  } else {
    StepTotals<kEntries, false>(s, e, whole, errors);
  }
  for (int c = 0; c < 3; ++c) {
    const int top = kBc1ChannelMax[c];
    if (e.c0[c] == 0) errors[4 * c] = INT_MAX;
    if (e.c0[c] == top) errors[4 * c + 1] = INT_MAX;
    if (e.c1[c] == 0) errors[4 * c + 2] = INT_MAX;
    if (e.c1[c] == top) errors[4 * c + 3] = INT_MAX;
  }
  return true;
}

template <int kEntries>
BC1_AVX512 BC1_HOT bool JointNeighboursOf(const Bc1Texels& t, const Bc1Endpoints& e,
                                          int errors[16]) {
  Search s = StartSearch<kEntries>(t, e);
  __m512i sums[8];
  // One channel of both colours, steps (-1, -1), (+1, +1), (-1, +1), (+1, -1): every
  // entry moves.
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    __m512i others[kEntries];
    OtherChannels<kEntries>(s, c, others);
    const __m512i entries =
        StepEntries<kEntries>(e, c, StepLanes(-1, 0x10001, 0x1FFFF, static_cast<int>(0xFFFF0001u)));
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m512i best = _mm512_set1_epi16(-1);
#pragma GCC unroll 4
      for (int k = 0; k < kEntries; ++k) {
        best = _mm512_min_epu16(
            best, _mm512_adds_epu16(others[k], Square(s.x[c], SpreadPair(entries, 2 * h, k))));
      }
      sums[2 * c + h] = Finish(&s, best);
    }
  }
  // All channels of one colour, down and up side by side: the single steps' entries of
  // every channel; colour 0 keeps the entry of weight 0, colour 1 the top one.
  __m512i single[3];
  for (int c = 0; c < 3; ++c) single[c] = SingleStepEntries<kEntries>(e, c);
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    const int kept = h == 0 ? 0 : kEntries - 1;
    __m512i best = WholeDistance(s, kept);
#pragma GCC unroll 4
    for (int k = 0; k < kEntries; ++k) {
      if (k == kept) continue;
      const __m512i d =
          _mm512_adds_epu16(_mm512_adds_epu16(Square(s.x[0], SpreadPair(single[0], 2 * h, k)),
                                              Square(s.x[1], SpreadPair(single[1], 2 * h, k))),
                            Square(s.x[2], SpreadPair(single[2], 2 * h, k)));
      best = _mm512_min_epu16(best, d);
    }
    sums[6 + h] = Finish(&s, best);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(errors),
                      PairTotals(sums[0], sums[1], sums[2], sums[3]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(errors + 8),
                      PairTotals(sums[4], sums[5], sums[6], sums[7]));
  static constexpr int kStep0[4] = {-1, 1, -1, 1};
  static constexpr int kStep1[4] = {-1, 1, 1, -1};
  for (int c = 0; c < 3; ++c) {
    for (int m = 0; m < 4; ++m) {
      if (!InRange(e.c0[c] + kStep0[m], c) || !InRange(e.c1[c] + kStep1[m], c)) {
        errors[4 * c + m] = INT_MAX;
      }
    }
  }
  for (int m = 0; m < 4; ++m) {
    const int step = m % 2 ? 1 : -1;
    const int* q = m < 2 ? e.c0 : e.c1;
    if (!InRange(q[0] + step, 0) || !InRange(q[1] + step, 1) || !InRange(q[2] + step, 2)) {
      errors[12 + m] = INT_MAX;
    }
  }
  return !Saturated(s);
}

// Word j of 16-bit lanes 2j and 2j + 1 of candidate (j / 4)'s red channel, counted from
// the first of four candidates' 24 ints (Bc1Endpoints): colour 0, then colour 1.
struct CandidateWords {
  int16_t at[32];
};
constexpr CandidateWords MakeCandidateWords() {
  CandidateWords w{};
  for (int lane = 0; lane < 32; ++lane) {
    w.at[lane] = static_cast<int16_t>(2 * (6 * (lane / 8) + 3 * (lane % 2)));
  }
  return w;
}
alignas(64) constexpr CandidateWords kCandidateWords = MakeCandidateWords();

// Eight candidates at a time, two per register: each one's entries in its half, its
// nearest distances summed in pairs (Finish), the four registers reduced together. The
// eight candidates' endpoints are loaded in three registers (masked at the end of the
// list) and each channel's entries formed for four candidates at once, as StepEntries
// forms them. A candidate whose nearest distance saturated in some texel is answered
// by the AVX2 error kernel.
template <int kEntries>
BC1_AVX512 BC1_HOT void ErrorsOfPairs(const Bc1Texels& t, const Bc1Endpoints* ends, int n,
                                      int* errors) {
  static_assert(sizeof(Bc1Endpoints) == 6 * sizeof(int), "six ints a candidate");
  const Bc1Mode mode = kEntries == 4 ? Bc1Mode::kFour : Bc1Mode::kThree;
  const int16_t* channels[3] = {t.r, t.g, t.b};
  __m512i x[3];
  for (int c = 0; c < 3; ++c) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels[c]));
    x[c] = Halves(v, v);
  }
  const __m256i lanes =
      _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(t.count)),
                         _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m512i valid = Halves(lanes, lanes);
  const __m512i words = _mm512_load_si512(kCandidateWords.at);
  const int* ints = reinterpret_cast<const int*>(ends);
  for (int i = 0; i < n; i += 8) {
    const int left = 6 * (n - i < 8 ? n - i : 8);
    __m512i v[3];
    for (int r = 0; r < 3; ++r) {
      const int in = left - 16 * r < 0 ? 0 : (left - 16 * r > 16 ? 16 : left - 16 * r);
      v[r] = in == 0 ? _mm512_setzero_si512()
                     : _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << in) - 1),
                                                ints + 6 * i + 16 * r);
    }
    // entries[c][h]: channel c's entries of candidates 4h..4h + 3 (EntriesOf).
    __m512i entries[3][2];
    for (int c = 0; c < 3; ++c) {
      const __m512i pick = _mm512_add_epi16(words, _mm512_set1_epi16(static_cast<int16_t>(2 * c)));
      entries[c][0] = EntriesOf<kEntries>(c, _mm512_permutex2var_epi16(v[0], pick, v[1]));
      // Candidates 4..7 start at int 24, word 16 of v[1].
      entries[c][1] = EntriesOf<kEntries>(
          c, _mm512_permutex2var_epi16(v[1], _mm512_add_epi16(pick, _mm512_set1_epi16(16)), v[2]));
    }
    __m512i sums[4];
    uint32_t saturated = 0;
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      __m512i best = _mm512_set1_epi16(-1);
#pragma GCC unroll 4
      for (int k = 0; k < kEntries; ++k) {
        const int m = 2 * (r % 2);
        const __m512i d =
            _mm512_adds_epu16(_mm512_adds_epu16(Square(x[0], SpreadPair(entries[0][r / 2], m, k)),
                                                Square(x[1], SpreadPair(entries[1][r / 2], m, k))),
                              Square(x[2], SpreadPair(entries[2][r / 2], m, k)));
        best = _mm512_min_epu16(best, d);
      }
      best = _mm512_and_si512(best, valid);
      const uint32_t full = _mm512_cmpeq_epi16_mask(best, _mm512_set1_epi16(-1));
      saturated |= static_cast<uint32_t>((full & 0xFFFFu) != 0) << (2 * r);
      saturated |= static_cast<uint32_t>((full >> 16) != 0) << (2 * r + 1);
      sums[r] = _mm512_madd_epi16(_mm512_xor_si512(best, _mm512_set1_epi16(-32768)),
                                  _mm512_set1_epi16(1));
    }
    alignas(32) int out[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out),
                       PairTotals(sums[0], sums[1], sums[2], sums[3]));
    for (int j = 0; j < 8 && i + j < n; ++j) {
      errors[i + j] = (saturated >> j) & 1u ? Bc1Avx2Error(t, ends[i + j], mode, nullptr) : out[j];
    }
  }
}

BC1_AVX512 BC1_HOT void ErrorsOf(const Bc1Texels& t, const Bc1Endpoints* ends, int n, Bc1Mode mode,
                                 int* errors) {
  if (mode == Bc1Mode::kFour) {
    ErrorsOfPairs<4>(t, ends, n, errors);
  } else {
    ErrorsOfPairs<3>(t, ends, n, errors);
  }
}

BC1_AVX512 BC1_HOT void Neighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                                   int errors[12]) {
  const bool exact =
      mode == Bc1Mode::kFour ? NeighboursOf<4>(t, e, errors) : NeighboursOf<3>(t, e, errors);
  if (!exact) kBc1Avx2Kernels.neighbours(t, e, mode, errors);
}

BC1_AVX512 BC1_HOT int ErrorAndNeighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                                          int16_t w[16], int errors[12]) {
  int error;
  const bool exact = mode == Bc1Mode::kFour ? NeighboursOf<4>(t, e, errors, w, &error)
                                            : NeighboursOf<3>(t, e, errors, w, &error);
  if (exact) return error;
  error = kBc1Avx2Kernels.error(t, e, mode, w);
  kBc1Avx2Kernels.neighbours(t, e, mode, errors);
  return error;
}

BC1_AVX512 BC1_HOT void JointNeighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                                        int errors[16]) {
  const bool exact = mode == Bc1Mode::kFour ? JointNeighboursOf<4>(t, e, errors)
                                            : JointNeighboursOf<3>(t, e, errors);
  if (!exact) kBc1Avx2Kernels.jointNeighbours(t, e, mode, errors);
}

BC1_AVX512 inline __m512 Channel(const int16_t* v) {
  return _mm512_maskz_cvtepi32_ps(
      0xFFFF,
      _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v))));
}

// The AVX2 projection with all sixteen texels in one register: the same float
// operations per texel, the extremes found over the same values (minimum and maximum
// do not depend on the order, and which zero a tie of -0.0f and 0.0f keeps moves no
// weight), so the same weights.
BC1_AVX512 BC1_HOT void Project(const Bc1Texels& t, const float axis[3], int steps, int16_t w[16]) {
  const __m512 proj =
      _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(Channel(t.r), _mm512_set1_ps(axis[0])),
                                  _mm512_mul_ps(Channel(t.g), _mm512_set1_ps(axis[1]))),
                    _mm512_mul_ps(Channel(t.b), _mm512_set1_ps(axis[2])));
  const __mmask16 valid = static_cast<__mmask16>((1u << t.count) - 1);
  // Lanes past the texel count take texel 0's value, which leaves the extremes alone.
  const __m512 v = _mm512_mask_mov_ps(
      _mm512_maskz_permutexvar_ps(0xFFFF, _mm512_setzero_si512(), proj), valid, proj);
  const __m512 halves = _mm512_maskz_shuffle_f32x4(0xFFFF, v, v, _MM_SHUFFLE(1, 0, 3, 2));
  const __m256 lo8 =
      _mm256_castsi256_ps(LowHalf(_mm512_castps_si512(_mm512_maskz_min_ps(0xFFFF, v, halves))));
  const __m256 hi8 =
      _mm256_castsi256_ps(LowHalf(_mm512_castps_si512(_mm512_maskz_max_ps(0xFFFF, v, halves))));
  __m128 lo = _mm_min_ps(_mm256_castps256_ps128(lo8), _mm256_extractf128_ps(lo8, 1));
  __m128 hi = _mm_max_ps(_mm256_castps256_ps128(hi8), _mm256_extractf128_ps(hi8, 1));
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
  const float loS = _mm_cvtss_f32(lo), hiS = _mm_cvtss_f32(hi);
  const float scaleS = hiS > loS ? static_cast<float>(steps) / (hiS - loS) : 0.0f;
  const __m512 u =
      _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(proj, _mm512_set1_ps(loS)), _mm512_set1_ps(scaleS)),
                    _mm512_set1_ps(0.5f));
  const __m512i s = _mm512_maskz_cvttps_epi32(
      valid, _mm512_maskz_min_ps(0xFFFF, u, _mm512_set1_ps(static_cast<float>(steps))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), _mm512_maskz_cvtepi32_epi16(0xFFFF, s));
}

}  // namespace

const Bc1Kernels kBc1Avx512Kernels = {Bc1Avx2Error,
                                      Neighbours,
                                      JointNeighbours,
                                      Bc1Avx2Moments,
                                      Bc1Avx2WeightMoments,
                                      Project,
                                      ErrorAndNeighbours,
                                      Bc1Avx2RoundedError,
                                      Bc1Avx2PairSteps,
                                      Bc1Avx512Cube,
                                      Bc1Avx512Moves,
                                      Bc1Avx2TexelMoves,
                                      ErrorsOf};

#endif  // BC1_HAVE_X86_KERNELS
