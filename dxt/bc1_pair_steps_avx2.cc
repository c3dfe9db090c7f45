// The steps of two channels of one colour (bc1_kernels.h, pairSteps) on 16-bit lanes,
// as the joint steps of bc1_kernels_avx2.cc: a step leaves the third channel's
// entries and the other colour's entry as they are, so their distances are shared
// by the steps. Saturated sums fall back to whole evaluations.
#include "dxt/bc1_kernel_impls.h"

#ifdef BC1_HAVE_X86_KERNELS

#include <immintrin.h>

#include <climits>

#include "dxt/bc1_kernel_x86.h"
#include "dxt/bc1_pair_steps.h"

// Fills the errors of the twelve steps that move two channels of one colour, each texel counted at
// its nearest entry. Squared distances are taken once per channel and entry, at the given
// endpoints in base and after one channel's step in moved, so a moved channel serves two channel
// pairs. The 16-bit sums are exact unless a texel's nearest distance reaches 65535; a lane-wise
// maximum over the steps records that, and the entry point then recomputes all twelve errors with
// the AVX2 error kernel.
#define BC1_AVX2 __attribute__((target("avx2")))

namespace {

// Copies entry k, the low half of 32-bit lane k, to all sixteen lanes: for k = 2 the shuffle
// control repeats bytes 8 and 9.
BC1_AVX2 inline __m256i Spread(__m128i entries, int k) {
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(entries),
                             _mm256_set1_epi16(static_cast<int16_t>((4 * k) | ((4 * k + 1) << 8))));
}

// For 8-bit inputs the square reaches 255 * 255 = 65025, which fits 16 bits only when read as
// unsigned, hence the epu16 operations on it.
BC1_AVX2 inline __m256i Square(__m256i x, __m256i entry) {
  const __m256i d = _mm256_sub_epi16(x, entry);
  return _mm256_mullo_epi16(d, d);
}

BC1_AVX2 inline __m256i PairSums(__m256i v) {
  // madd is signed, so flipping the top bit first shifts each lane down by 32768; StoreTotals adds
  // the sixteen shifts back.
  return _mm256_madd_epi16(_mm256_xor_si256(v, _mm256_set1_epi16(-32768)), _mm256_set1_epi16(1));
}

// Four registers of sixteen unsigned 16-bit lanes to their totals.
BC1_AVX2 inline void StoreTotals(const __m256i sums[4], int* out) {
  const __m256i a = PairSums(sums[0]), b = PairSums(sums[1]), c = PairSums(sums[2]),
                d = PairSums(sums[3]);
  const __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi32(t, _mm_set1_epi32(16 * 32768)));
}

// False where some texel's nearest distance saturated.
template <int kEntries>
BC1_AVX2 bool PairStepsOf16(const Bc1Texels& t, const Bc1Endpoints& e, int errors[12]) {
  const Bc1Mode mode = kEntries == 4 ? Bc1Mode::kFour : Bc1Mode::kThree;
  const int16_t* channels[3] = {t.r, t.g, t.b};
  __m256i x[3], base[3][4];
  for (int c = 0; c < 3; ++c) {
    x[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels[c]));
    const __m128i entries = bc1x86::EndpointEntries(e, c, mode);
    for (int k = 0; k < kEntries; ++k) base[c][k] = Square(x[c], Spread(entries, k));
  }
  const __m256i valid =
      _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(t.count)),
                         _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  __m256i worst = _mm256_setzero_si256();
  __m256i sums[3][4];
#pragma GCC unroll 2
  for (int m = 0; m < 2; ++m) {
    // Colour 0 keeps the entry of weight 0, colour 1 the entry of the top weight.
    const int kept = m == 0 ? 0 : kEntries - 1;
    // The three distances can exceed 16 bits; a sum pinned at 65535 does no harm while another
    // entry is nearer.
    const __m256i whole =
        _mm256_adds_epu16(_mm256_adds_epu16(base[0][kept], base[1][kept]), base[2][kept]);
#pragma GCC unroll 2
    for (int s = 0; s < 2; ++s) {
      __m256i moved[3][4];
      for (int c = 0; c < 3; ++c) {
        const int top = kBc1ChannelMax[c];
        int q0 = e.c0[c], q1 = e.c1[c];
        int& q = m == 0 ? q0 : q1;
        q += s ? 1 : -1;
        // Clamped so that the entries stay valid; the totals of such steps are replaced by INT_MAX
        // at the end.
        q = q < 0 ? 0 : (q > top ? top : q);
        const __m128i entries = bc1x86::ChannelEntries(Bc1Expand(q0, kBc1ChannelBits[c]),
                                                       Bc1Expand(q1, kBc1ChannelBits[c]), mode);
        for (int k = 0; k < kEntries; ++k) {
          if (k != kept) moved[c][k] = Square(x[c], Spread(entries, k));
        }
      }
#pragma GCC unroll 3
      for (int p = 0; p < 3; ++p) {
        const int c1 = bc1pair::kChannels[p][0], c2 = bc1pair::kChannels[p][1];
        const int c3 = 3 - c1 - c2;
        __m256i best = whole;
        for (int k = 0; k < kEntries; ++k) {
          if (k == kept) continue;
          best = _mm256_min_epu16(
              best, _mm256_adds_epu16(_mm256_adds_epu16(moved[c1][k], moved[c2][k]), base[c3][k]));
        }
        // Lanes past count become 0 before worst is updated, so they neither add to a total nor
        // force the fallback.
        best = _mm256_and_si256(best, valid);
        worst = _mm256_max_epu16(worst, best);
        // Index 4 * p + 2 * m + s is Step's j: p = 1, m = 1, s = 0 gives 6, channels 1 and 2 of
        // colour 1 down.
        sums[p][2 * m + s] = best;
      }
    }
  }
  for (int p = 0; p < 3; ++p) StoreTotals(sums[p], errors + 4 * p);
  for (int j = 0; j < 12; ++j) {
    Bc1Endpoints n;
    if (!bc1pair::Step(e, j, &n)) errors[j] = INT_MAX;
  }
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(worst, _mm256_set1_epi16(-1))) == 0;
}

}  // namespace

BC1_AVX2 void Bc1Avx2PairSteps(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                               int errors[12]) {
  const bool exact =
      mode == Bc1Mode::kFour ? PairStepsOf16<4>(t, e, errors) : PairStepsOf16<3>(t, e, errors);
  if (exact) return;
  bc1pair::PairSteps(
      e, [&](const Bc1Endpoints& n) { return kBc1Avx2Kernels.error(t, n, mode, nullptr); }, errors);
}

#endif  // BC1_HAVE_X86_KERNELS
