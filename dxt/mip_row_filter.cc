/*
 * Turns one source row into a band row of weighted column sums for every level.
 * PreparePrefixWindows must run first, because the stride it returns fixes the cells that
 * prefix-path windows index, and FilterSourceRow has to be given that same stride. Each row's
 * prefix sums are built once and shared; a level then reads either those or the pixels themselves,
 * into 32-bit or 64-bit lanes as Narrow() decides.
 */
#include <numeric>

#include "dxt/mip_filters.h"

namespace mipchain {

namespace {

// Scales finished sums in place, rounding to nearest, so it must run exactly once per row and only
// after the sums are complete.
void ToFixedPoint(const FilterLevel& level, uint64_t* out) {
  for (int32_t i = 0; i < level.width; ++i) {
    for (int c = 0; c < kChannels; ++c) {
      const double fixed = static_cast<double>(out[kChannels * i + c]) * level.colScale[i];
      out[kChannels * i + c] = static_cast<uint64_t>(fixed + 0.5);
    }
  }
}
// Leaves 32-bit sums as they are; the overload lets one template body serve both lane types.
void ToFixedPoint(const FilterLevel&, uint32_t*) {}

// T is the level's lane type; a 32-bit lane keeps the sum modulo 2^32, exact
// because the true value is below 2^32.
template <class T>
void FilterRowFromPrefix(const PrefixCell* prefix, const FilterLevel& level, T* out) {
  // The weight rises by slope up to mid and falls by slope after it, so the p1 differences enter
  // with opposite signs and merge into 2b - a - e. Unsigned arithmetic may wrap on the way without
  // harming the final sum.
  const uint64_t slope = static_cast<uint64_t>(level.cols.slope);
  const PrefixWindow* windows = level.prefixWindows.data();
  for (int32_t i = 0; i < level.width; ++i) {
    const PrefixWindow& w = windows[i];
    const PrefixCell& a = prefix[w.lo];
    const PrefixCell& b = prefix[w.mid];
    const PrefixCell& e = prefix[w.hi];
    for (int c = 0; c < kChannels; ++c) {
      out[kChannels * i + c] =
          static_cast<T>(w.cLeft * (b.p0[c] - a.p0[c]) + w.cRight * (e.p0[c] - b.p0[c]) +
                         slope * (2 * b.p1[c] - a.p1[c] - e.p1[c]));
    }
  }
  if (level.path.sums == LevelSums::kFixedPoint) ToFixedPoint(level, out);
}

// Reads kTaps pixels from t.first whatever their weights, so that whole run must lie inside the
// row. Bytes of a pixel beyond kChannels are skipped.
template <class T, int kTaps, int kPlanes>
void FilterRowDirect(const uint8_t* row, const FilterLevel& level, T* out) {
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
  if (level.path.sums == LevelSums::kFixedPoint) ToFixedPoint(level, out);
}

template <class T, int kPlanes>
void FilterRow(const uint8_t* row, const PrefixCell* prefix, const FilterLevel& level, T* out) {
  switch (level.path.rows) {
    case RowFilter::kTaps4:
      return FilterRowDirect<T, 4, kPlanes>(row, level, out);
    case RowFilter::kTaps8:
      return FilterRowDirect<T, 8, kPlanes>(row, level, out);
    case RowFilter::kTaps16:
      return FilterRowDirect<T, 16, kPlanes>(row, level, out);
    case RowFilter::kPrefixSums:
      return FilterRowFromPrefix(prefix, level, out);
  }
}

template <int kPlanes>
void FilterSourceRowOf(const uint8_t* row, const PrefixCell* prefix,
                       const std::vector<FilterLevel>& levels, int64_t bandRow) {
  for (const FilterLevel& level : levels) {
    // Band rows start level.lanes elements apart, so different bandRow values fill different rows
    // of the same band.
    if (level.Narrow()) {
      FilterRow<uint32_t, kPlanes>(row, prefix, level, level.band32.data() + bandRow * level.lanes);
    } else {
      FilterRow<uint64_t, kPlanes>(row, prefix, level, level.band64.data() + bandRow * level.lanes);
    }
  }
}

}  // namespace

int32_t PreparePrefixWindows(std::vector<FilterLevel>& levels) {
  int32_t stride = 0;
  for (const FilterLevel& level : levels) {
    if (level.path.rows != RowFilter::kPrefixSums) continue;
    for (const AxisWindow& w : level.cols.windows) {
      // gcd(0, x) is x, so the initial 0 is neutral. Windows 0, 8, 16 and 8, 16, 20 give stride 4
      // and become cells 0, 2, 4 and 2, 4, 5.
      stride = std::gcd(std::gcd(stride, w.lo), std::gcd(w.mid, w.hi));
    }
  }
  stride = std::max(stride, 1);
  // A second pass is needed because the stride is final only once every prefix-path level has been
  // seen. Windows are appended, so prefixWindows must be empty on entry.
  for (FilterLevel& level : levels) {
    if (level.path.rows != RowFilter::kPrefixSums) continue;
    level.prefixWindows.reserve(level.width);
    for (const AxisWindow& w : level.cols.windows) {
      level.prefixWindows.push_back({w.lo / stride, w.mid / stride, w.hi / stride,
                                     static_cast<uint64_t>(w.cLeft),
                                     static_cast<uint64_t>(w.cRight)});
    }
  }
  return stride;
}

void FilterSourceRow(const MipKernels& kernels, const uint8_t* row, int32_t planes, int32_t width,
                     int32_t stride, PrefixCell* prefix, const std::vector<FilterLevel>& levels,
                     int64_t bandRow) {
  if (prefix) kernels.prefixSums(row, planes, width, stride, prefix);
  if (planes == 4) {
    FilterSourceRowOf<4>(row, prefix, levels, bandRow);
  } else {
    FilterSourceRowOf<3>(row, prefix, levels, bandRow);
  }
}

}  // namespace mipchain
