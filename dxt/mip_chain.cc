#include "dxt/mip_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dxt/mip_axis.h"
#include "dxt/worker_pool.h"
#include "dxt/working_memory.h"

// The reduction runs over bands of source rows. For every band:
//  1. every level's row filter turns each source row into a row of that level's
//     width, in parallel over source rows: straight from the bytes where a window
//     has at most 16 samples (f <= 8), else from the row's prefix sums, so that
//     a level's cost does not grow with its reduction factor;
//  2. every level's column filter adds each of those rows, weighted, into the
//     accumulators of the (at most two) output rows whose windows hold it, and
//     finishes a row at the end of its window; in parallel over strips of
//     columns;
//  3. the finished rows are handed to the sink in groups of 4 (during step 1 of
//     the next band).
//
// The row filter keeps its weighted sums unnormalised, so the column filter's sum
// is the exact numerator of the result over (row weight sum x column weight sum),
// and one exactly rounded division gives the byte. Only a level whose numerators
// could pass 2^62 (deep levels of very large sources) normalises each row-filter
// value to fixed point first, as many fraction bits as keep its sums in range.

namespace {

constexpr int kChannels = 3;
constexpr int kDirectTaps = 16;
constexpr int32_t kGroupRows = 4;
constexpr int64_t kBandBudgetBytes = 8 << 20;  // row-filtered values held per band
constexpr int64_t kStripLaneUnit = 64;         // strips of whole cache lines of the byte rows
constexpr int64_t kRowTaskPixels = 16384;      // source pixels per row-filter task
constexpr int kMostFractionBits = 30;
constexpr double kLimit62 = 4611686018427387904.0;  // 2^62

struct PrefixCell {
  uint64_t p0[kChannels];
  uint64_t p1[kChannels];
};

// A row-filter window of at most kDirectTaps samples, starting at `first` (moved
// left at the row's end so that all taps stay inside it), unused taps weighing 0.
struct DirectTaps {
  int32_t first;
  uint32_t weight[kDirectTaps];
};

// A row-filter window over prefix cells (cell m holds the sums before source
// sample m * stride).
struct PrefixWindow {
  int32_t lo, mid, hi;  // cells
  uint64_t c_left, c_right;
};

struct Level {
  int32_t width;
  int32_t height;
  int64_t lanes;  // width * 3
  AxisFilter cols;
  AxisFilter rows;
  int tap_count = 0;  // 4, 8 or 16 when the row filter's windows are that small
  std::vector<DirectTaps> taps;
  std::vector<PrefixWindow> prefix_windows;  // else
  bool exact;                                // row-filter values kept unnormalised
  bool narrow;                               // every sum below 2^32: 32-bit lanes
  int uniform = 0;                     // 2, 4 or 8: exact, and the source exactly that much wider
  int uniform_rows = 0;                // the same for the height
  std::vector<double> col_scale;       // fixed point: 2^bits / column weight sum
  std::vector<uint64_t> lane_divisor;  // per lane: column weight sum, or 2^bits
  std::vector<double> lane_reciprocal;
  std::vector<int8_t> lane_shift;        // log2 of the lane divisor if a power of two, else -1
  int32_t acc_rows = 0;                  // accumulators in use at once
  int32_t ring_rows = 0;                 // finished rows kept at once
  WorkingArray<uint32_t> band32, acc32;  // band rows x lanes, acc_rows x lanes
  WorkingArray<uint64_t> band64, acc64;  // the same for 64-bit lanes
  uint8_t* ring = nullptr;               // ring_rows x lanes
  int32_t consumed = 0;                  // rows handed to the sink

  uint32_t* Band(uint32_t*) const { return band32.data(); }
  uint64_t* Band(uint64_t*) const { return band64.data(); }
  uint32_t* Acc(uint32_t*) const { return acc32.data(); }
  uint64_t* Acc(uint64_t*) const { return acc64.data(); }
};

struct RowGroup {
  int level;  // index into the levels vector
  int32_t first_row;
  int32_t row_count;
};

struct Strip {
  int level;
  int64_t lane_begin;
  int64_t lane_end;
};

#if defined(__SSE2__)
// Eight bytes widened to 16-bit lanes: the channels of a pixel and the bytes
// after it, so that one vector sum filters all channels of an output pixel.
inline __m128i LoadWide(const uint8_t* bytes) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                           _mm_setzero_si128());
}
#endif

// Prefix sums of the three channels at every stride-th sample of the row (width
// is a multiple of stride); kStride is stride when it is known here, else 0.
template <int kPlanes, int kStride>
void BuildPrefix(const uint8_t* row, int32_t width, int32_t stride, PrefixCell* prefix) {
  if (kStride > 0) stride = kStride;
  uint64_t s0[kChannels] = {0, 0, 0};
  uint64_t s1[kChannels] = {0, 0, 0};
  for (int32_t x = 0; x < width; x += stride) {
    PrefixCell& cell = prefix[x / stride];
    for (int c = 0; c < kChannels; ++c) {
      cell.p0[c] = s0[c];
      cell.p1[c] = s1[c];
    }
    const uint8_t* px = row + static_cast<int64_t>(x) * kPlanes;
#if defined(__SSE2__)
    // Whole blocks of eight pixels away from the row's end: the block sums of
    // all channels at once (b1 at most 28 * 255).
    if (kStride == 8 && (x + 8) * kPlanes + 8 - kPlanes <= int64_t{width} * kPlanes) {
      __m128i b0 = LoadWide(px);
      __m128i b1 = _mm_setzero_si128();
      for (int i = 1; i < 8; ++i) {
        const __m128i v = LoadWide(px + i * kPlanes);
        b0 = _mm_add_epi16(b0, v);
        b1 = _mm_add_epi16(b1, _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<int16_t>(i))));
      }
      const uint32_t sums0[3] = {static_cast<uint32_t>(_mm_extract_epi16(b0, 0)),
                                 static_cast<uint32_t>(_mm_extract_epi16(b0, 1)),
                                 static_cast<uint32_t>(_mm_extract_epi16(b0, 2))};
      const uint32_t sums1[3] = {static_cast<uint32_t>(_mm_extract_epi16(b1, 0)),
                                 static_cast<uint32_t>(_mm_extract_epi16(b1, 1)),
                                 static_cast<uint32_t>(_mm_extract_epi16(b1, 2))};
      for (int c = 0; c < kChannels; ++c) {
        s1[c] += static_cast<uint64_t>(x) * sums0[c] + sums1[c];
        s0[c] += sums0[c];
      }
      continue;
    }
#endif
    for (int c = 0; c < kChannels; ++c) {
      uint32_t b0 = 0, b1 = 0;
      for (int32_t i = 0; i < stride; ++i) {
        b0 += px[i * kPlanes + c];
        b1 += static_cast<uint32_t>(i) * px[i * kPlanes + c];
      }
      s1[c] += static_cast<uint64_t>(x) * b0 + b1;
      s0[c] += b0;
    }
  }
  for (int c = 0; c < kChannels; ++c) {
    prefix[width / stride].p0[c] = s0[c];
    prefix[width / stride].p1[c] = s1[c];
  }
}

template <int kPlanes>
void BuildPrefixAnyStride(const uint8_t* row, int32_t width, int32_t stride, PrefixCell* prefix) {
  switch (stride) {
    case 1:
      return BuildPrefix<kPlanes, 1>(row, width, stride, prefix);
    case 2:
      return BuildPrefix<kPlanes, 2>(row, width, stride, prefix);
    case 4:
      return BuildPrefix<kPlanes, 4>(row, width, stride, prefix);
    case 8:
      return BuildPrefix<kPlanes, 8>(row, width, stride, prefix);
    default:
      return BuildPrefix<kPlanes, 0>(row, width, stride, prefix);
  }
}

void ToFixedPoint(const Level& level, uint64_t* out) {
  for (int32_t i = 0; i < level.width; ++i) {
    for (int c = 0; c < kChannels; ++c) {
      const double fixed = static_cast<double>(out[kChannels * i + c]) * level.col_scale[i];
      out[kChannels * i + c] = static_cast<uint64_t>(fixed + 0.5);
    }
  }
}
void ToFixedPoint(const Level&, uint32_t*) {}

// T is the level's lane type; a 32-bit lane keeps the sum modulo 2^32, exact
// because the true value is below 2^32.
template <class T>
void FilterRowFromPrefix(const PrefixCell* prefix, const Level& level, T* out) {
  const uint64_t slope = static_cast<uint64_t>(level.cols.slope);
  const PrefixWindow* windows = level.prefix_windows.data();
  for (int32_t i = 0; i < level.width; ++i) {
    const PrefixWindow& w = windows[i];
    const PrefixCell& a = prefix[w.lo];
    const PrefixCell& b = prefix[w.mid];
    const PrefixCell& e = prefix[w.hi];
    for (int c = 0; c < kChannels; ++c) {
      out[kChannels * i + c] =
          static_cast<T>(w.c_left * (b.p0[c] - a.p0[c]) + w.c_right * (e.p0[c] - b.p0[c]) +
                         slope * (2 * b.p1[c] - a.p1[c] - e.p1[c]));
    }
  }
  if (!level.exact) ToFixedPoint(level, out);
}

template <class T, int kTaps, int kPlanes>
void FilterRowDirect(const uint8_t* row, const Level& level, T* out) {
  const DirectTaps* taps = level.taps.data();
  for (int32_t i = 0; i < level.width; ++i) {
    const DirectTaps& t = taps[i];
    const uint8_t* px = row + static_cast<int64_t>(t.first) * kPlanes;
    for (int c = 0; c < kChannels; ++c) {
      uint64_t sum = 0;
      for (int k = 0; k < kTaps; ++k) sum += uint64_t{t.weight[k]} * px[k * kPlanes + c];
      out[kChannels * i + c] = static_cast<T>(sum);
    }
  }
  if (!level.exact) ToFixedPoint(level, out);
}

// A row reduced by exactly F (2, 4 or 8): away from the ends output i weighs pixels
// F*i - F/2 onwards by 1, 3, ..., 2F - 1, 2F - 1, ..., 3, 1 (sums below 2^16).
template <class T, int F, int kPlanes>
void FilterRowUniform(const uint8_t* row, const Level& level, T* out) {
  constexpr int64_t p = kPlanes;
  for (const int32_t i : {0, level.width - 1}) {
    const DirectTaps& t = level.taps[i];
    const uint8_t* px = row + static_cast<int64_t>(t.first) * p;
    for (int c = 0; c < kChannels; ++c) {
      uint64_t sum = 0;
      for (int k = 0; k < 2 * F; ++k) sum += uint64_t{t.weight[k]} * px[k * p + c];
      out[kChannels * i + c] = static_cast<T>(sum);
    }
  }
  int32_t i = 1;
#if defined(__SSE2__)
  // The loads read 8 - kPlanes bytes past an output's last pixel; outputs whose
  // loads would leave the row take the scalar way below.
  const int64_t row_bytes = static_cast<int64_t>(F) * level.width * p;
  for (; i + 1 < level.width && (int64_t{F} * i + 3 * F / 2 - 1) * p + 8 <= row_bytes; ++i) {
    const uint8_t* px = row + (static_cast<int64_t>(F) * i - F / 2) * p;
    __m128i sum = _mm_add_epi16(LoadWide(px), LoadWide(px + (2 * F - 1) * p));
    for (int t = 1; t < F; ++t) {
      const __m128i pair = _mm_add_epi16(LoadWide(px + t * p), LoadWide(px + (2 * F - 1 - t) * p));
      sum = _mm_add_epi16(sum,
                          _mm_mullo_epi16(pair, _mm_set1_epi16(static_cast<int16_t>(2 * t + 1))));
    }
    out[kChannels * i] = static_cast<T>(_mm_extract_epi16(sum, 0));
    out[kChannels * i + 1] = static_cast<T>(_mm_extract_epi16(sum, 1));
    out[kChannels * i + 2] = static_cast<T>(_mm_extract_epi16(sum, 2));
  }
#endif
  for (; i + 1 < level.width; ++i) {
    const uint8_t* px = row + (static_cast<int64_t>(F) * i - F / 2) * p;
    for (int c = 0; c < kChannels; ++c) {
      uint32_t sum = 0;
      for (int t = 0; t < F; ++t) {
        sum += static_cast<uint32_t>(2 * t + 1) * (px[t * p + c] + px[(2 * F - 1 - t) * p + c]);
      }
      out[kChannels * i + c] = static_cast<T>(sum);
    }
  }
}

template <class T, int kPlanes>
void FilterRow(const uint8_t* row, const PrefixCell* prefix, const Level& level, T* out) {
  if (level.tap_count == 0) {
    FilterRowFromPrefix(prefix, level, out);
  } else if (level.uniform == 2) {
    FilterRowUniform<T, 2, kPlanes>(row, level, out);
  } else if (level.uniform == 4) {
    FilterRowUniform<T, 4, kPlanes>(row, level, out);
  } else if (level.uniform == 8) {
    FilterRowUniform<T, 8, kPlanes>(row, level, out);
  } else if (level.tap_count == 4) {
    FilterRowDirect<T, 4, kPlanes>(row, level, out);
  } else if (level.tap_count == 8) {
    FilterRowDirect<T, 8, kPlanes>(row, level, out);
  } else {
    FilterRowDirect<T, 16, kPlanes>(row, level, out);
  }
}

// One source row through every level's row filter, into band row band_row.
template <int kPlanes>
void FilterSourceRow(const uint8_t* row, int32_t width, int32_t stride, PrefixCell* prefix,
                     const std::vector<Level>& levels, int64_t band_row) {
  if (prefix) BuildPrefixAnyStride<kPlanes>(row, width, stride, prefix);
  for (const Level& level : levels) {
    if (level.narrow) {
      FilterRow<uint32_t, kPlanes>(row, prefix, level,
                                   level.band32.data() + band_row * level.lanes);
    } else {
      FilterRow<uint64_t, kPlanes>(row, prefix, level,
                                   level.band64.data() + band_row * level.lanes);
    }
  }
}

int8_t PowerOfTwoLog(uint64_t v) {
  if (v == 0 || (v & (v - 1)) != 0) return -1;
  int8_t log = 0;
  while (v > 1) {
    v >>= 1;
    ++log;
  }
  return log;
}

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

// Loops over [0, n) in a body whose length is a multiple of 8, which the
// compiler vectorises, and a scalar tail.
template <class Body>
void ForLanes(int64_t n, Body body) {
  const int64_t whole = n & ~int64_t{7};
  for (int64_t l = 0; l < whole; ++l) body(l);
  for (int64_t l = whole; l < n; ++l) body(l);
}

// First output row whose window ends after source row k.
int32_t FirstOpenRow(const AxisFilter& filter, int32_t k) {
  const std::vector<AxisWindow>& w = filter.windows;
  return static_cast<int32_t>(
      std::partition_point(w.begin(), w.end(), [k](const AxisWindow& x) { return x.hi <= k; }) -
      w.begin());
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
void FilterColumns(const Level& level, int64_t lane_begin, int64_t lane_end, int32_t r0,
                   int32_t r1) {
  const int64_t n = lane_end - lane_begin;
  const int64_t lanes = level.lanes;
  const int32_t count = level.height;
  const AxisWindow* rows = level.rows.windows.data();
  ShiftRun runs[kMostRuns];
  const int run_count = FindShiftRuns(level.lane_shift.data() + lane_begin, n, runs);
  const T* band = level.Band(static_cast<T*>(nullptr)) + lane_begin;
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

// Rows of the level whose windows end before source row r.
int32_t RowsFinishedBefore(const Level& level, int32_t r) {
  return FirstOpenRow(level.rows, r);
}

int32_t MostRowsInFlight(const Level& level, int32_t source_height) {
  int32_t started = 0, ended = 0, most = 1;
  for (int32_t k = 0; k < source_height; ++k) {
    while (started < level.height && level.rows.windows[started].lo <= k) ++started;
    while (ended < level.height && level.rows.windows[ended].hi <= k) ++ended;
    most = std::max(most, started - ended);
  }
  return most;
}

int32_t RoundDownToGroup(int32_t rows) {
  return rows - rows % kGroupRows;
}

std::vector<DirectTaps> BuildDirectTaps(const AxisFilter& filter, int32_t n0, int taps) {
  std::vector<DirectTaps> out(filter.windows.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const AxisWindow& w = filter.windows[i];
    DirectTaps& t = out[i];
    t.first = std::min(w.lo, n0 - taps);
    for (int k = 0; k < kDirectTaps; ++k) {
      const int32_t at = t.first + k;
      t.weight[k] = k < taps && at >= w.lo && at < w.hi
                        ? static_cast<uint32_t>(WindowWeight(w, filter.slope, at))
                        : 0;
    }
  }
  return out;
}

void SetUpLevel(Level& level, int32_t w0, int32_t h0, int fixed_point_bits) {
  level.lanes = static_cast<int64_t>(level.width) * kChannels;
  level.cols = BuildAxisFilter(w0, level.width);
  level.rows = BuildAxisFilter(h0, level.height);
  for (const int taps : {4, 8, 16}) {
    if (level.tap_count == 0 && level.cols.widest_window <= taps && w0 >= taps) {
      level.tap_count = taps;
      level.taps = BuildDirectTaps(level.cols, w0, taps);
    }
  }
  // A numerator is at most 255 x column weight sum x row weight sum (exact) or
  // 255 x 2^bits x row weight sum (fixed point); both stay below 2^62.
  const double row_bound = 255.0 * static_cast<double>(level.rows.largest_weight_sum);
  level.exact = fixed_point_bits <= 0 &&
                row_bound * static_cast<double>(level.cols.largest_weight_sum) < kLimit62;
  int bits = fixed_point_bits > 0 ? fixed_point_bits : kMostFractionBits;
  while (bits > 0 && row_bound * std::ldexp(1.0, bits) >= kLimit62) --bits;
  // (256 rather than 255 leaves room for adding half the divisor when rounding.)
  level.narrow = level.exact && 256.0 * static_cast<double>(level.rows.largest_weight_sum) *
                                        static_cast<double>(level.cols.largest_weight_sum) <
                                    4294967296.0;
  level.lane_divisor.resize(level.lanes);
  level.lane_reciprocal.resize(level.lanes);
  level.lane_shift.resize(level.lanes);
  for (const int f : {2, 4, 8}) {
    if (level.exact && int64_t{f} * level.height == h0 && level.height >= 2) {
      level.uniform_rows = f;
    }
    if (level.exact && level.tap_count == 2 * f && int64_t{f} * level.width == w0 &&
        level.width >= 2) {
      level.uniform = f;
    }
  }
  if (!level.exact) level.col_scale.resize(level.width);
  for (int32_t x = 0; x < level.width; ++x) {
    const int64_t col_sum = level.cols.windows[x].weight_sum;
    if (!level.exact) level.col_scale[x] = std::ldexp(1.0, bits) / static_cast<double>(col_sum);
    for (int c = 0; c < kChannels; ++c) {
      level.lane_divisor[kChannels * x + c] =
          level.exact ? static_cast<uint64_t>(col_sum) : uint64_t{1} << bits;
      level.lane_reciprocal[kChannels * x + c] =
          1.0 / static_cast<double>(level.lane_divisor[kChannels * x + c]);
      level.lane_shift[kChannels * x + c] = PowerOfTwoLog(level.lane_divisor[kChannels * x + c]);
    }
  }
  level.acc_rows = MostRowsInFlight(level, h0);
}

}  // namespace

int MipLevelCount(int32_t width, int32_t height) {
  int count = 1;
  while (width > 1 || height > 1) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    ++count;
  }
  return count;
}

std::vector<MipLevelSize> MipLevelSizes(int32_t width, int32_t height) {
  std::vector<MipLevelSize> sizes{{width, height}};
  while (width > 1 || height > 1) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    sizes.push_back({width, height});
  }
  return sizes;
}

void ReduceMipLevels(const MipSource& source, int last_level, const MipRowSink& sink,
                     const MipChainOptions& options) {
  if (last_level < 1) return;
  const int threads = std::max(options.threads, 1);
  const std::vector<MipLevelSize> sizes = MipLevelSizes(source.width, source.height);
  last_level = std::min<int>(last_level, static_cast<int>(sizes.size()) - 1);
  const int32_t w0 = source.width;
  const int32_t h0 = source.height;

  std::vector<Level> levels(last_level);
  int64_t total_lanes = 0;
  bool any_prefix = false;
  for (int i = 0; i < last_level; ++i) {
    levels[i].width = sizes[i + 1].width;
    levels[i].height = sizes[i + 1].height;
    SetUpLevel(levels[i], w0, h0, options.fixed_point_bits);
    total_lanes += levels[i].lanes;
    any_prefix = any_prefix || levels[i].tap_count == 0;
  }
  // The prefix levels' window boundaries share a common divisor (a power of two
  // for power-of-two sides); prefix cells are needed only at its multiples.
  int32_t stride = 0;
  for (const Level& level : levels) {
    if (level.tap_count != 0) continue;
    for (const AxisWindow& w : level.cols.windows) {
      stride = std::gcd(std::gcd(stride, w.lo), std::gcd(w.mid, w.hi));
    }
  }
  stride = std::max(stride, 1);
  for (Level& level : levels) {
    if (level.tap_count != 0) continue;
    level.prefix_windows.reserve(level.width);
    for (const AxisWindow& w : level.cols.windows) {
      level.prefix_windows.push_back({w.lo / stride, w.mid / stride, w.hi / stride,
                                      static_cast<uint64_t>(w.c_left),
                                      static_cast<uint64_t>(w.c_right)});
    }
  }

  int32_t band_rows = options.band_rows;
  if (band_rows <= 0) {
    const int64_t by_budget = kBandBudgetBytes / (total_lanes * 8);
    band_rows = static_cast<int32_t>(std::max<int64_t>(by_budget, 2 * threads));
  }
  band_rows = std::min(band_rows, h0);
  const int32_t band_count = (h0 + band_rows - 1) / band_rows;

  // Finished rows stay in the ring from the end of the band that finishes them
  // until their group has gone to the sink in the next band.
  for (Level& level : levels) {
    int32_t consumed = 0;
    level.ring_rows = 1;
    for (int32_t b = 0; b < band_count; ++b) {
      const int32_t r1 = std::min(h0, (b + 1) * band_rows);
      const int32_t finished = RowsFinishedBefore(level, r1);
      level.ring_rows = std::max(level.ring_rows, finished - consumed);
      consumed = r1 == h0 ? level.height : RoundDownToGroup(finished);
    }
  }

  int64_t ring_lanes = 0;
  for (const Level& level : levels) ring_lanes += level.ring_rows * level.lanes;
  WorkingArray<uint8_t> ring_store(static_cast<size_t>(ring_lanes));
  const int64_t prefix_cells = w0 / stride + 1;
  WorkingArray<PrefixCell> row_prefix(any_prefix ? static_cast<size_t>(prefix_cells) * threads : 0);
  {
    int64_t ring_at = 0;
    for (Level& level : levels) {
      const size_t band_lanes = static_cast<size_t>(band_rows) * level.lanes;
      const size_t acc_lanes = static_cast<size_t>(level.acc_rows) * level.lanes;
      if (level.narrow) {
        level.band32 = WorkingArray<uint32_t>(band_lanes);
        level.acc32 = WorkingArray<uint32_t>(acc_lanes);
      } else {
        level.band64 = WorkingArray<uint64_t>(band_lanes);
        level.acc64 = WorkingArray<uint64_t>(acc_lanes);
      }
      level.ring = ring_store.data() + ring_at;
      ring_at += level.ring_rows * level.lanes;
    }
  }

  const int64_t strip_target = std::max<int64_t>(total_lanes / (4 * threads), 1);
  const int64_t strip_lanes =
      std::clamp<int64_t>((strip_target + kStripLaneUnit - 1) / kStripLaneUnit * kStripLaneUnit,
                          kStripLaneUnit, 24 * kStripLaneUnit);
  std::vector<Strip> strips;
  for (int i = 0; i < last_level; ++i) {
    for (int64_t l = 0; l < levels[i].lanes; l += strip_lanes) {
      strips.push_back({i, l, std::min(levels[i].lanes, l + strip_lanes)});
    }
  }
  const int32_t rows_per_task =
      static_cast<int32_t>(std::max<int64_t>(1, kRowTaskPixels / std::max<int32_t>(w0, 1)));

  std::vector<RowGroup> groups;
  auto deliver_groups = [&](int64_t index, int) {
    const RowGroup& g = groups[index];
    const Level& level = levels[g.level];
    const uint8_t* rows[kGroupRows] = {nullptr, nullptr, nullptr, nullptr};
    for (int32_t i = 0; i < g.row_count; ++i) {
      rows[i] = level.ring + ((g.first_row + i) % level.ring_rows) * level.lanes;
    }
    sink.consume(sink.context, g.level + 1, g.first_row, g.row_count, rows);
  };

  for (int32_t b = 0; b < band_count; ++b) {
    const int32_t r0 = b * band_rows;
    const int32_t r1 = std::min(h0, r0 + band_rows);
    const int64_t row_tasks = (r1 - r0 + rows_per_task - 1) / rows_per_task;
    auto rows_and_groups = [&](int64_t index, int slot) {
      if (index >= row_tasks) {
        deliver_groups(index - row_tasks, slot);
        return;
      }
      PrefixCell* prefix = row_prefix.data() + static_cast<int64_t>(slot) * prefix_cells;
      const int32_t first = r0 + static_cast<int32_t>(index) * rows_per_task;
      const int32_t last = std::min(r1, first + rows_per_task);
      for (int32_t r = first; r < last; ++r) {
        const uint8_t* row = source.pixels + r * source.pitch;
        PrefixCell* used_prefix = any_prefix ? prefix : nullptr;
        if (source.planes == 4) {
          FilterSourceRow<4>(row, w0, stride, used_prefix, levels, r - r0);
        } else {
          FilterSourceRow<3>(row, w0, stride, used_prefix, levels, r - r0);
        }
      }
    };
    ParallelFor(row_tasks + static_cast<int64_t>(groups.size()), threads, rows_and_groups);

    auto columns = [&](int64_t index, int) {
      const Strip& s = strips[index];
      const Level& level = levels[s.level];
      if (level.narrow) {
        FilterColumns<uint32_t>(level, s.lane_begin, s.lane_end, r0, r1);
      } else {
        FilterColumns<uint64_t>(level, s.lane_begin, s.lane_end, r0, r1);
      }
    };
    ParallelFor(static_cast<int64_t>(strips.size()), threads, columns);

    groups.clear();
    for (int i = 0; i < last_level; ++i) {
      Level& level = levels[i];
      const int32_t ready =
          r1 == h0 ? level.height : RoundDownToGroup(RowsFinishedBefore(level, r1));
      for (int32_t row = level.consumed; row < ready; row += kGroupRows) {
        groups.push_back({i, row, std::min(kGroupRows, level.height - row)});
      }
      level.consumed = ready;
    }
  }
  ParallelFor(static_cast<int64_t>(groups.size()), threads, deliver_groups);
}
