#include <type_traits>

#include "dxt/mip_filters.h"

namespace mipchain {

namespace {

// num / den rounded to the nearest integer, halves upward, at most 255, from the
// estimate num * reciprocal; within 1e-6 of a half, exact integer comparisons
// decide.
uint8_t RoundQuotient(uint64_t num, uint64_t den, double reciprocal) {
  const double q = static_cast<double>(static_cast<int64_t>(num)) * reciprocal;
  if (q >= 255.0) return 255;
  uint64_t n = static_cast<uint64_t>(q + 0.5);
  const double frac = q + 0.5 - static_cast<double>(n);
  if (frac < 1e-6 || frac > 1.0 - 1e-6) {
    const unsigned __int128 twice = static_cast<unsigned __int128>(num) * 2;
    const unsigned __int128 d = den;
    while (n > 0 && twice < (2 * static_cast<unsigned __int128>(n) - 1) * d) --n;
    while (twice >= (2 * static_cast<unsigned __int128>(n) + 1) * d) ++n;
  }
  return static_cast<uint8_t>(n < 255 ? n : 255);
}

#if defined(__SSE2__)
inline __m128i Load4(const uint32_t* v) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
}
inline void Store4(uint32_t* v, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), x);
}
// The low 32 bits of every lane of a times w (w in lanes 0 and 2 of w02).
inline __m128i MulLow(__m128i a, __m128i w02) {
  const __m128i even = _mm_mul_epu32(a, w02);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), w02);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
#endif

// acc = w * t (or acc += w * t when add) over n lanes.
template <class T>
void WeighRow(const T* t, T w, int64_t n, bool add, T* acc) {
  int64_t l = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, uint32_t>) {
    const __m128i w02 = _mm_set1_epi32(static_cast<int32_t>(w));
    if (add) {
      for (; l + 4 <= n; l += 4) {
        Store4(acc + l, _mm_add_epi32(Load4(acc + l), MulLow(Load4(t + l), w02)));
      }
    } else {
      for (; l + 4 <= n; l += 4) Store4(acc + l, MulLow(Load4(t + l), w02));
    }
  }
#endif
  if (add) {
    for (; l < n; ++l) acc[l] += w * t[l];
  } else {
    for (; l < n; ++l) acc[l] = w * t[l];
  }
}

// Stretches of a strip's lanes that share one rounding divisor shift (-1: none).
struct ShiftRun {
  int64_t begin, end;
  int shift;
};
constexpr int kMostRuns = 8;

int FindShiftRuns(const int8_t* lane_shift, int64_t n, ShiftRun runs[kMostRuns]) {
  int count = 0;
  for (int64_t l = 0; l < n;) {
    int64_t end = l + 1;
    while (end < n && lane_shift[end] == lane_shift[l]) ++end;
    if (count == kMostRuns) {
      runs[kMostRuns - 1].end = n;
      runs[kMostRuns - 1].shift = -1;
      return count;
    }
    runs[count++] = {l, end, lane_shift[l]};
    l = end;
  }
  return count;
}

// Writes a finished row: every lane's sum over (column weight sum x row_sum),
// lanes [lane_begin, lane_begin + runs' end) of the level.
template <class T>
void FinishRow(const FilterLevel& level, const T* acc, int64_t lane_begin, uint64_t row_sum,
               const ShiftRun* runs, int run_count, uint8_t* out) {
  const int row_shift = PowerOfTwoLog(row_sum);
  const double row_reciprocal = 1.0 / static_cast<double>(row_sum);
  const uint64_t* lane_divisor = level.lane_divisor.data() + lane_begin;
  const double* lane_reciprocal = level.lane_reciprocal.data() + lane_begin;
  for (int r = 0; r < run_count; ++r) {
    const ShiftRun& run = runs[r];
    if (row_shift >= 0 && run.shift >= 0) {
      // One power-of-two divisor: the rounded quotient is a shift.
      const int shift = row_shift + run.shift;
      const T half = static_cast<T>(T{1} << shift >> 1);
      const T* a = acc + run.begin;
      uint8_t* o = out + run.begin;
      const int64_t count = run.end - run.begin;
      int64_t i = 0;
#if defined(__SSE2__)
      // Quotients are at most 255, and below 2^31 once shifted, so the saturating
      // packs give the clamped bytes.
      if constexpr (std::is_same_v<T, uint32_t>) {
        if (shift >= 1) {
          const __m128i h = _mm_set1_epi32(static_cast<int32_t>(half));
          const __m128i by = _mm_cvtsi32_si128(shift);
          auto quotient = [&](int64_t at) {
            return _mm_srl_epi32(_mm_add_epi32(Load4(a + at), h), by);
          };
          for (; i + 16 <= count; i += 16) {
            const __m128i lo = _mm_packs_epi32(quotient(i), quotient(i + 4));
            const __m128i hi = _mm_packs_epi32(quotient(i + 8), quotient(i + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(lo, hi));
          }
        }
      }
#endif
      for (; i < count; ++i) {
        const T q = static_cast<T>((a[i] + half) >> shift);
        o[i] = static_cast<uint8_t>(q < 255 ? q : 255);
      }
      continue;
    }
    for (int64_t l = run.begin; l < run.end; ++l) {
      out[l] =
          RoundQuotient(acc[l], lane_divisor[l] * row_sum, lane_reciprocal[l] * row_reciprocal);
    }
  }
}

// Runs the column filter of one strip of a level over source rows [r0, r1):
// every output row collects its sums source row by source row in an
// accumulator that outlives the band.
template <class T>
void FilterColumnsOf(const FilterLevel& level, int64_t band_row, int64_t lane_begin,
                     int64_t lane_end, int32_t r0, int32_t r1) {
  const int64_t n = lane_end - lane_begin;
  const int64_t lanes = level.lanes;
  const int32_t count = level.height;
  const AxisWindow* rows = level.rows.windows.data();
  ShiftRun runs[kMostRuns];
  const int run_count = FindShiftRuns(level.lane_shift.data() + lane_begin, n, runs);
  const T* band = level.Band(static_cast<T*>(nullptr)) + band_row * level.lanes + lane_begin;
  T* accs = level.Acc(static_cast<T*>(nullptr)) + lane_begin;
  int32_t open = FirstOpenRow(level.rows, r0);
  for (int32_t k = r0; k < r1; ++k) {
    while (rows[open].hi <= k) ++open;
    const T* t = band + static_cast<int64_t>(k - r0) * lanes;
    for (int32_t j = open; j < count && rows[j].lo <= k; ++j) {
      T* acc = accs + (j % level.acc_rows) * lanes;
      const T w = static_cast<T>(WindowWeight(rows[j], level.rows.slope, k));
      WeighRow(t, w, n, k != rows[j].lo, acc);
      if (k != rows[j].hi - 1) continue;
      FinishRow(level, acc, lane_begin, static_cast<uint64_t>(rows[j].weight_sum), runs, run_count,
                level.ring + (j % level.ring_rows) * lanes + lane_begin);
    }
  }
}

}  // namespace

void FilterColumns(const FilterLevel& level, int64_t band_row, int64_t lane_begin, int64_t lane_end,
                   int32_t r0, int32_t r1) {
  if (level.Narrow()) {
    FilterColumnsOf<uint32_t>(level, band_row, lane_begin, lane_end, r0, r1);
  } else {
    FilterColumnsOf<uint64_t>(level, band_row, lane_begin, lane_end, r0, r1);
  }
}

}  // namespace mipchain
