#include <numeric>

#include "dxt/mip_filters.h"

namespace mipchain {

namespace {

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

void ToFixedPoint(const FilterLevel& level, uint64_t* out) {
  for (int32_t i = 0; i < level.width; ++i) {
    for (int c = 0; c < kChannels; ++c) {
      const double fixed = static_cast<double>(out[kChannels * i + c]) * level.col_scale[i];
      out[kChannels * i + c] = static_cast<uint64_t>(fixed + 0.5);
    }
  }
}
void ToFixedPoint(const FilterLevel&, uint32_t*) {}

// T is the level's lane type; a 32-bit lane keeps the sum modulo 2^32, exact
// because the true value is below 2^32.
template <class T>
void FilterRowFromPrefix(const PrefixCell* prefix, const FilterLevel& level, T* out) {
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
  if (level.path.sums == LevelSums::kFixedPoint) ToFixedPoint(level, out);
}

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
void FilterSourceRowOf(const uint8_t* row, int32_t width, int32_t stride, PrefixCell* prefix,
                       const std::vector<FilterLevel>& levels, int64_t band_row) {
  if (prefix) BuildPrefixAnyStride<kPlanes>(row, width, stride, prefix);
  for (const FilterLevel& level : levels) {
    if (level.Narrow()) {
      FilterRow<uint32_t, kPlanes>(row, prefix, level,
                                   level.band32.data() + band_row * level.lanes);
    } else {
      FilterRow<uint64_t, kPlanes>(row, prefix, level,
                                   level.band64.data() + band_row * level.lanes);
    }
  }
}

}  // namespace

int32_t PreparePrefixWindows(std::vector<FilterLevel>& levels) {
  int32_t stride = 0;
  for (const FilterLevel& level : levels) {
    if (level.path.rows != RowFilter::kPrefixSums) continue;
    for (const AxisWindow& w : level.cols.windows) {
      stride = std::gcd(std::gcd(stride, w.lo), std::gcd(w.mid, w.hi));
    }
  }
  stride = std::max(stride, 1);
  for (FilterLevel& level : levels) {
    if (level.path.rows != RowFilter::kPrefixSums) continue;
    level.prefix_windows.reserve(level.width);
    for (const AxisWindow& w : level.cols.windows) {
      level.prefix_windows.push_back({w.lo / stride, w.mid / stride, w.hi / stride,
                                      static_cast<uint64_t>(w.c_left),
                                      static_cast<uint64_t>(w.c_right)});
    }
  }
  return stride;
}

void FilterSourceRow(const uint8_t* row, int32_t planes, int32_t width, int32_t stride,
                     PrefixCell* prefix, const std::vector<FilterLevel>& levels, int64_t band_row) {
  if (planes == 4) {
    FilterSourceRowOf<4>(row, width, stride, prefix, levels, band_row);
  } else {
    FilterSourceRowOf<3>(row, width, stride, prefix, levels, band_row);
  }
}

}  // namespace mipchain
