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

// acc = w * t (or acc += w * t when add) over n lanes.
void WeighRow(const MipKernels& kernels, const uint32_t* t, uint32_t w, int64_t n, bool add,
              uint32_t* acc) {
  kernels.weighRow32(t, w, n, add, acc);
}
void WeighRow(const MipKernels&, const uint64_t* t, uint64_t w, int64_t n, bool add,
              uint64_t* acc) {
  if (add) {
    for (int64_t l = 0; l < n; ++l) acc[l] += w * t[l];
  } else {
    for (int64_t l = 0; l < n; ++l) acc[l] = w * t[l];
  }
}

// Bytes of the quotients a[i] / 2^shift rounded, halves upward, clamped to 255.
void RoundShift(const MipKernels& kernels, const uint32_t* a, int shift, int64_t n, uint8_t* out) {
  kernels.roundShift32(a, shift, n, out);
}
void RoundShift(const MipKernels&, const uint64_t* a, int shift, int64_t n, uint8_t* out) {
  const uint64_t half = uint64_t{1} << shift >> 1;
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t q = (a[i] + half) >> shift;
    out[i] = static_cast<uint8_t>(q < 255 ? q : 255);
  }
}

// Stretches of a strip's lanes that share one rounding divisor shift (-1: none).
struct ShiftRun {
  int64_t begin, end;
  int shift;
};
constexpr int kMostRuns = 8;

int FindShiftRuns(const int8_t* laneShift, int64_t n, ShiftRun runs[kMostRuns]) {
  int count = 0;
  for (int64_t l = 0; l < n;) {
    int64_t end = l + 1;
    while (end < n && laneShift[end] == laneShift[l]) ++end;
    if (count == kMostRuns) {
      runs[kMostRuns - 1].end = n;
      runs[kMostRuns - 1].shift = -1;
      return count;
    }
    runs[count++] = {l, end, laneShift[l]};
    l = end;
  }
  return count;
}

// Writes a finished row: every lane's sum over (column weight sum x rowSum),
// lanes [laneBegin, laneBegin + runs' end) of the level.
template <class T>
void FinishRow(const MipKernels& kernels, const FilterLevel& level, const T* acc, int64_t laneBegin,
               uint64_t rowSum, const ShiftRun* runs, int runCount, uint8_t* out) {
  const int rowShift = PowerOfTwoLog(rowSum);
  const double rowReciprocal = 1.0 / static_cast<double>(rowSum);
  const uint64_t* laneDivisor = level.laneDivisor.data() + laneBegin;
  const double* laneReciprocal = level.laneReciprocal.data() + laneBegin;
  for (int r = 0; r < runCount; ++r) {
    const ShiftRun& run = runs[r];
    if (rowShift >= 0 && run.shift >= 0) {
      // One power-of-two divisor: the rounded quotient is a shift.
      RoundShift(kernels, acc + run.begin, rowShift + run.shift, run.end - run.begin,
                 out + run.begin);
      continue;
    }
    for (int64_t l = run.begin; l < run.end; ++l) {
      out[l] = RoundQuotient(acc[l], laneDivisor[l] * rowSum, laneReciprocal[l] * rowReciprocal);
    }
  }
}

// Runs the column filter of one strip of a level over source rows [r0, r1):
// every output row collects its sums source row by source row in an
// accumulator that outlives the band.
template <class T>
void FilterColumnsOf(const MipKernels& kernels, const FilterLevel& level, int64_t bandRow,
                     int64_t laneBegin, int64_t laneEnd, int32_t r0, int32_t r1) {
  const int64_t n = laneEnd - laneBegin;
  const int64_t lanes = level.lanes;
  const int32_t count = level.height;
  const AxisWindow* rows = level.rows.windows.data();
  ShiftRun runs[kMostRuns];
  const int runCount = FindShiftRuns(level.laneShift.data() + laneBegin, n, runs);
  const T* band = level.Band(static_cast<T*>(nullptr)) + bandRow * level.lanes + laneBegin;
  T* accs = level.Acc(static_cast<T*>(nullptr)) + laneBegin;
  int32_t open = FirstOpenRow(level.rows, r0);
  for (int32_t k = r0; k < r1; ++k) {
    while (rows[open].hi <= k) ++open;
    const T* t = band + static_cast<int64_t>(k - r0) * lanes;
    for (int32_t j = open; j < count && rows[j].lo <= k; ++j) {
      T* acc = accs + (j % level.accRows) * lanes;
      const T w = static_cast<T>(WindowWeight(rows[j], level.rows.slope, k));
      WeighRow(kernels, t, w, n, k != rows[j].lo, acc);
      if (k != rows[j].hi - 1) continue;
      FinishRow(kernels, level, acc, laneBegin, static_cast<uint64_t>(rows[j].weightSum), runs,
                runCount, level.ring + (j % level.ringRows) * lanes + laneBegin);
    }
  }
}

}  // namespace

void FilterColumns(const MipKernels& kernels, const FilterLevel& level, int64_t bandRow,
                   int64_t laneBegin, int64_t laneEnd, int32_t r0, int32_t r1) {
  if (level.Narrow()) {
    FilterColumnsOf<uint32_t>(kernels, level, bandRow, laneBegin, laneEnd, r0, r1);
  } else {
    FilterColumnsOf<uint64_t>(kernels, level, bandRow, laneBegin, laneEnd, r0, r1);
  }
}

}  // namespace mipchain
