#include "dxt/mip_column_filter.h"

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

// Sums output row j's window straight from the band (the window lies in it):
// weights 1, 3, ..., 2F - 1, 2F - 1, ..., 3, 1 on band rows from `first` on.
template <class T, int F>
void GatherUniformRow(const T* first, int64_t lanes, int64_t n, T* acc) {
  ForLanes(n, [&](int64_t l) {
    T sum = first[l] + first[(2 * F - 1) * lanes + l];
    for (int t = 1; t < F; ++t) {
      sum +=
          static_cast<T>(2 * t + 1) * (first[t * lanes + l] + first[(2 * F - 1 - t) * lanes + l]);
    }
    acc[l] = sum;
  });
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
void FinishRow(const Level& level, const T* acc, int64_t lane_begin, uint64_t row_sum,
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
      ForLanes(run.end - run.begin, [&](int64_t i) {
        const T q = static_cast<T>((a[i] + half) >> shift);
        o[i] = static_cast<uint8_t>(q < 255 ? q : 255);
      });
      continue;
    }
    for (int64_t l = run.begin; l < run.end; ++l) {
      out[l] =
          RoundQuotient(acc[l], lane_divisor[l] * row_sum, lane_reciprocal[l] * row_reciprocal);
    }
  }
}

// Runs the column filter of one strip of a level over source rows [r0, r1).
// Rows with the uniform weights whose windows lie in this band are summed
// straight from the band; the others collect their sums source row by source
// row in accumulators that outlive the band.
template <class T>
void FilterColumnsOf(const Level& level, int64_t band_row, int64_t lane_begin, int64_t lane_end,
                     int32_t r0, int32_t r1) {
  const int64_t n = lane_end - lane_begin;
  const int64_t lanes = level.lanes;
  const int32_t count = level.height;
  const AxisWindow* rows = level.rows.windows.data();
  ShiftRun runs[kMostRuns];
  const int run_count = FindShiftRuns(level.lane_shift.data() + lane_begin, n, runs);
  const T* band = level.Band(static_cast<T*>(nullptr)) + band_row * level.lanes + lane_begin;
  T* accs = level.Acc(static_cast<T*>(nullptr)) + lane_begin;
  const int f = level.uniform_rows;
  auto gathered = [&](int32_t j) {
    return f != 0 && j > 0 && j + 1 < count && rows[j].lo >= r0 && rows[j].hi <= r1;
  };
  int32_t open = FirstOpenRow(level.rows, r0);
  for (int32_t k = r0; k < r1; ++k) {
    while (rows[open].hi <= k) ++open;
    const T* t = band + static_cast<int64_t>(k - r0) * lanes;
    for (int32_t j = open; j < count && rows[j].lo <= k; ++j) {
      T* acc = accs + (j % level.acc_rows) * lanes;
      if (gathered(j)) {
        if (k != rows[j].hi - 1) continue;
        const T* first = band + static_cast<int64_t>(rows[j].lo - r0) * lanes;
        if (f == 2) GatherUniformRow<T, 2>(first, lanes, n, acc);
        if (f == 4) GatherUniformRow<T, 4>(first, lanes, n, acc);
        if (f == 8) GatherUniformRow<T, 8>(first, lanes, n, acc);
      } else {
        const T w = static_cast<T>(WindowWeight(rows[j], level.rows.slope, k));
        if (k == rows[j].lo) {
          ForLanes(n, [&](int64_t l) { acc[l] = w * t[l]; });
        } else {
          ForLanes(n, [&](int64_t l) { acc[l] += w * t[l]; });
        }
        if (k != rows[j].hi - 1) continue;
      }
      FinishRow(level, acc, lane_begin, static_cast<uint64_t>(rows[j].weight_sum), runs, run_count,
                level.ring + (j % level.ring_rows) * lanes + lane_begin);
    }
  }
}

}  // namespace

void FilterColumns(const Level& level, int64_t band_row, int64_t lane_begin, int64_t lane_end,
                   int32_t r0, int32_t r1) {
  if (level.narrow) {
    FilterColumnsOf<uint32_t>(level, band_row, lane_begin, lane_end, r0, r1);
  } else {
    FilterColumnsOf<uint64_t>(level, band_row, lane_begin, lane_end, r0, r1);
  }
}

}  // namespace mipchain
