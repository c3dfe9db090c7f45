#include "dxt/mip_pyramid.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dxt/mip_axis.h"
#include "dxt/mip_bands.h"
#include "dxt/working_memory.h"
#include "support/worker_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Stage s (1-based) turns rows of Z_{2^(s-1)} into rows of level s and rows of
// Z_{2^s} for stage s + 1. Each input row is filtered across first (the odd
// windows for the level, the even ones for the next stage), then three such rows
// down: input row y finishes level row (y - 1) / 2 when y is odd and Z row
// y / 2 - 1 when it is even. Every stage also takes the zero rows y = -2 (its
// starting state) and y = n at its end; stage 1 takes Z_1, the 2 x 2 sums of
// level 0.
//
// The columns are cut into strips, one task each per band of source rows. A strip
// owns the level columns that start in it and computes every Z column its own
// outputs need, a few beyond its edges (redundantly, and few: the deep stages
// are narrow), so strips never wait for each other within a band.

namespace mipchain {

namespace {

constexpr int kChannels = 3;
constexpr int kDeepestLog = 13;
constexpr int64_t kStepPixels = 1 << 17;  // source pixels a strip reads per band
constexpr int32_t kLeastStripWidth = 128;
constexpr int32_t kLeastTailStripWidth = 8;  // Z columns a strip's last stage makes
constexpr size_t kBufferAlign = 64;
constexpr int32_t kPrefetchRows = 4;

struct Range {
  int32_t lo = 0;
  int32_t hi = 0;
  bool Empty() const { return hi <= lo; }
  int32_t Size() const { return hi > lo ? hi - lo : 0; }
};

Range Hull(Range a, Range b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

Range Clip(Range a, int32_t lo, int32_t hi) {
  const Range r{std::max(a.lo, lo), std::min(a.hi, hi)};
  return r.Empty() ? Range{} : r;
}

int32_t CeilShift(int32_t v, int s) {
  return static_cast<int32_t>((int64_t{v} + (int64_t{1} << s) - 1) >> s);
}

// Bytes of a stage's sums: its numerators are at most 255 x (2 x 4^s)^2.
size_t StageTypeBytes(int s) {
  return s <= 1 ? 2 : s <= 5 ? 4 : 8;
}

struct PyramidLevel {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint64_t> col_weights;  // per output column, of the window inside the picture
  std::vector<uint64_t> row_weights;
  Range full_cols, full_rows;  // whose windows lie inside the picture
  int shift = 0;               // log2 of the full column weight x full row weight
  uint8_t* ring = nullptr;     // finished rows: row r at (r % ring_rows) * width * 3
  int32_t ring_rows = 0;
};

// Pixels are kept as four lanes (the three channels and a zero), so that a
// row's filters are flat loops over lanes and a pixel moves as one piece.
constexpr int kLanes = 4;

struct Stage {
  Range in;               // Z columns of the input rows
  Range out;              // level columns this strip owns
  Range next;             // Z columns made for the next stage (empty for the last)
  Range g;                // columns x of G(x) = Z(x) + 2 Z(x + 1) + Z(x + 2) the two need
  void* input = nullptr;  // pixels in.lo - 1 .. in.hi (zero at the two ends)
  void* rows = nullptr;   // 3 rows of G (by y mod 3), g.Size() pixels each
  int32_t rows_in = 0;
};

struct PyramidStrip {
  uint16_t* level0[2];  // level 0 rows, pixels stages[0].in.lo .. in.hi, zero outside the picture
  int latest = 0;
  std::vector<Stage> stages;  // the tail's first stages are empty
  // Strips that stop short of the last stage: the rows of their last stage's Z
  // go to the hand-off rows (Z row m in slot (m + 1) % handoff_slots, pixels -2 ..
  // n with n the Z width, of handoff_pixels each) for the tail.
  uint8_t* handoff = nullptr;
  int32_t handoff_slots = 0;
  int64_t handoff_pixels = 0;
};

struct Plan {
  const MipSource* source;
  std::vector<PyramidLevel> levels;  // index s - 1
};

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define PYRAMID_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PYRAMID_CLONES
#endif

template <class Tin, class T>
PYRAMID_CLONES void FilterAcross(const Tin* z, int64_t lanes, T* g) {
  for (int64_t i = 0; i < lanes; ++i) {
    g[i] = static_cast<T>(T{z[i]} + 2 * T{z[i + kLanes]} + T{z[i + 2 * kLanes]});
  }
}

PYRAMID_CLONES void SumTwoByTwo(const uint16_t* upper, const uint16_t* lower, int64_t lanes,
                                uint16_t* z) {
  for (int64_t i = 0; i < lanes; ++i) {
    z[i] = static_cast<uint16_t>(upper[i] + lower[i] + upper[i + kLanes] + lower[i + kLanes]);
  }
}

#if defined(__SSE2__)
// a + 2b + c for G pixels p and p + 2 (four 16-bit lanes each) of three rows.
inline __m128i VerticalPair16(const uint16_t* a, const uint16_t* b, const uint16_t* c) {
  auto pair = [](const uint16_t* g) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + 2 * kLanes)));
  };
  const __m128i vb = pair(b);
  return _mm_add_epi16(_mm_add_epi16(pair(a), pair(c)), _mm_add_epi16(vb, vb));
}
#endif

template <class T>
void EmitLevelRow(PyramidLevel& level, const Stage& st, const T* a, const T* b, const T* c,
                  int32_t y_row) {
  uint8_t* dst = level.ring + static_cast<int64_t>(y_row % level.ring_rows) * level.width * 3;
  const uint64_t row_weight = level.row_weights[y_row];
  Range fast{};
  if (y_row >= level.full_rows.lo && y_row < level.full_rows.hi) {
    fast = Clip(st.out, level.full_cols.lo, level.full_cols.hi);
  }
  // Output column x is G(2x - 1).
  auto at = [&](int32_t x) { return static_cast<int64_t>(2 * x - 1 - st.g.lo) * kLanes; };
  auto general = [&](int32_t x) {
    const int64_t i = at(x);
    const uint64_t den = level.col_weights[x] * row_weight;
    for (int ch = 0; ch < kChannels; ++ch) {
      const uint64_t num = uint64_t{a[i + ch]} + 2 * uint64_t{b[i + ch]} + c[i + ch];
      dst[3 * x + ch] = static_cast<uint8_t>((2 * num + den) / (2 * den));
    }
  };
  if (fast.Empty()) {
    for (int32_t x = st.out.lo; x < st.out.hi; ++x) general(x);
    return;
  }
  for (int32_t x = st.out.lo; x < fast.lo; ++x) general(x);
  const T half = static_cast<T>(T{1} << (level.shift - 1));
  const int shift = level.shift;
  int32_t x = fast.lo;
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 2) {
    // Two pixels at a time. The fourth byte of each 32-bit store lands on the
    // next pixel, which this strip writes after it (hence x + 2 < out.hi).
    const __m128i round = _mm_set1_epi16(static_cast<int16_t>(half));
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (; x + 1 < fast.hi && x + 2 < st.out.hi; x += 2) {
      const int64_t i = at(x);
      const __m128i v =
          _mm_srl_epi16(_mm_add_epi16(VerticalPair16(a + i, b + i, c + i), round), count);
      const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
      const uint32_t first = static_cast<uint32_t>(bytes),
                     second = static_cast<uint32_t>(bytes >> 32);
      memcpy(dst + 3 * int64_t{x}, &first, 4);
      memcpy(dst + 3 * int64_t{x} + 3, &second, 4);
    }
  }
#endif
  for (; x < fast.hi; ++x) {
    const int64_t i = at(x);
    for (int ch = 0; ch < kChannels; ++ch) {
      const T num = static_cast<T>(a[i + ch] + 2 * b[i + ch] + c[i + ch] + half);
      dst[3 * x + ch] = static_cast<uint8_t>(num >> shift);
    }
  }
  for (int32_t x = fast.hi; x < st.out.hi; ++x) general(x);
}

void Feed(Plan& plan, PyramidStrip& strip, int s, bool zero_row);

// Takes input row y = rows_in - 1 of stage s (its input buffer, or zeros).
template <class Tin, class T>
void FeedStage(Plan& plan, PyramidStrip& strip, int s, bool zero_row) {
  Stage& st = strip.stages[s - 1];
  const int32_t y = st.rows_in - 1;
  ++st.rows_in;
  const int64_t row_lanes = int64_t{st.g.Size()} * kLanes;
  T* rows = static_cast<T*>(st.rows);
  T* g_y = rows + ((y + 3) % 3) * row_lanes;
  if (zero_row) {
    std::fill(g_y, g_y + row_lanes, T{0});
  } else {
    // Buffer pixel of Z column x: x - in.lo + 1.
    const Tin* z = static_cast<const Tin*>(st.input) + int64_t{st.g.lo - st.in.lo + 1} * kLanes;
    FilterAcross<Tin, T>(z, row_lanes, g_y);
  }
  const T* g_2 = rows + ((y + 1) % 3) * row_lanes;  // row y - 2
  const T* g_1 = rows + ((y + 2) % 3) * row_lanes;  // row y - 1
  if ((y & 1) != 0) {
    if (y >= 1 && !st.out.Empty())
      EmitLevelRow<T>(plan.levels[s - 1], st, g_2, g_1, g_y, (y - 1) / 2);
    return;
  }
  if (st.next.Empty()) return;
  // Z column m of the next stage is G(2m).
  const bool hand_off = s == static_cast<int>(strip.stages.size());
  T* d;
  if (hand_off) {
    const int32_t m = y / 2 - 1;
    d = reinterpret_cast<T*>(strip.handoff) +
        ((m + 1) % strip.handoff_slots) * strip.handoff_pixels * kLanes +
        int64_t{st.next.lo + 2} * kLanes;
  } else {
    d = static_cast<T*>(strip.stages[s].input) + kLanes;
  }
  const int64_t first = int64_t{2 * st.next.lo - st.g.lo} * kLanes;
  int32_t m = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 2) {
    for (; m + 1 < st.next.Size(); m += 2) {
      const int64_t i = first + int64_t{2 * kLanes} * m;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + kLanes * m),
                       VerticalPair16(g_2 + i, g_1 + i, g_y + i));
    }
  }
#endif
  for (; m < st.next.Size(); ++m) {
    const int64_t i = first + int64_t{2 * kLanes} * m;
    for (int l = 0; l < kLanes; ++l) {
      d[kLanes * m + l] = static_cast<T>(g_2[i + l] + 2 * g_1[i + l] + g_y[i + l]);
    }
  }
  if (!hand_off) Feed(plan, strip, s + 1, false);
}

void Feed(Plan& plan, PyramidStrip& strip, int s, bool zero_row) {
  switch (s) {
    case 1:
      return FeedStage<uint16_t, uint16_t>(plan, strip, s, zero_row);
    case 2:
      return FeedStage<uint16_t, uint32_t>(plan, strip, s, zero_row);
    case 3:
    case 4:
    case 5:
      return FeedStage<uint32_t, uint32_t>(plan, strip, s, zero_row);
    case 6:
      return FeedStage<uint32_t, uint64_t>(plan, strip, s, zero_row);
    default:
      return FeedStage<uint64_t, uint64_t>(plan, strip, s, zero_row);
  }
}

// Level 0 pixels [lo, hi) of a row, from `planes` bytes each, as four lanes.
template <int kPlanes>
void LoadPixels(const uint8_t* row, int32_t width, int32_t lo, int32_t hi, uint16_t* out) {
  int32_t x = lo;
#if defined(__SSE2__)
  const __m128i keep = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i zero = _mm_setzero_si128();
  // Each load reads 8 bytes from a pixel's first; the pixels whose loads would
  // leave the row take the scalar way below.
  for (; x + 1 < hi && (int64_t{x} + 1) * kPlanes + 8 <= int64_t{width} * kPlanes; x += 2) {
    const uint8_t* px = row + int64_t{x} * kPlanes;
    __m128i v;
    if constexpr (kPlanes == 4) {
      v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px)), zero);
    } else {
      v = _mm_unpacklo_epi64(
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px)), zero),
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + 3)), zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + int64_t{x - lo} * kLanes),
                     _mm_and_si128(v, keep));
  }
#endif
  for (; x < hi; ++x) {
    const uint8_t* px = row + int64_t{x} * kPlanes;
    uint16_t* o = out + int64_t{x - lo} * kLanes;
    o[0] = px[0];
    o[1] = px[1];
    o[2] = px[2];
    o[3] = 0;
  }
}

void RunStrip(Plan& plan, PyramidStrip& strip, int32_t r0, int32_t r1) {
  const MipSource& source = *plan.source;
  Stage& first = strip.stages[0];
  const int32_t lo = first.in.lo;
  const int32_t load_lo = std::max(lo, 0);
  const int32_t load_hi = std::min(first.in.hi + 1, source.width);
  const int64_t lanes = int64_t{first.in.Size()} * kLanes;
  uint16_t* z1 = static_cast<uint16_t*>(first.input) + kLanes;
  const int64_t byte_lo = int64_t{load_lo} * source.planes;
  const int64_t byte_hi = int64_t{load_hi} * source.planes;
  for (int32_t r = r0; r < r1; ++r) {
    const uint8_t* row = source.pixels + r * source.pitch;
    // A strip's piece of a row is a few cache lines a whole row apart from the
    // last: too short and too far for the hardware to see coming.
    if (r + kPrefetchRows < source.height) {
      const uint8_t* ahead = row + kPrefetchRows * source.pitch;
      for (int64_t at = byte_lo; at < byte_hi; at += 64) __builtin_prefetch(ahead + at);
    }
    uint16_t* lower = strip.level0[1 - strip.latest];
    uint16_t* at = lower + int64_t{load_lo - lo} * kLanes;
    if (source.planes == 4) {
      LoadPixels<4>(row, source.width, load_lo, load_hi, at);
    } else {
      LoadPixels<3>(row, source.width, load_lo, load_hi, at);
    }
    SumTwoByTwo(strip.level0[strip.latest], lower, lanes, z1);
    Feed(plan, strip, 1, false);
    strip.latest = 1 - strip.latest;
  }
  if (r1 < source.height) return;
  uint16_t* zero = strip.level0[1 - strip.latest];
  std::fill(zero, zero + (lanes + kLanes), uint16_t{0});
  SumTwoByTwo(strip.level0[strip.latest], zero, lanes, z1);
  Feed(plan, strip, 1, false);
  for (size_t s = 1; s <= strip.stages.size(); ++s) {
    if (!strip.stages[s - 1].in.Empty()) Feed(plan, strip, static_cast<int>(s), true);
  }
}

// Level rows finished after each input row, for every strip alike.
void CountFeed(std::vector<int32_t>& rows_in, std::vector<int32_t>& finished, int s) {
  const int32_t y = rows_in[s - 1]++ - 1;
  if ((y & 1) != 0) {
    if (y >= 1) ++finished[s - 1];
  } else if (s < static_cast<int>(finished.size())) {
    CountFeed(rows_in, finished, s + 1);
  }
}

void CountRows(std::vector<int32_t>& rows_in, std::vector<int32_t>& finished, int32_t r0,
               int32_t r1, int32_t height) {
  for (int32_t r = r0; r < r1; ++r) CountFeed(rows_in, finished, 1);
  if (r1 < height) return;
  CountFeed(rows_in, finished, 1);
  for (size_t s = 1; s <= finished.size(); ++s) CountFeed(rows_in, finished, static_cast<int>(s));
}

void PlanPyramidLevel(PyramidLevel& level, int32_t w0, int32_t h0, int s) {
  level.width = w0 >> s;
  level.height = h0 >> s;
  const uint64_t full = uint64_t{2} << (2 * s);
  for (const bool columns : {true, false}) {
    const AxisFilter filter =
        columns ? BuildAxisFilter(w0, level.width) : BuildAxisFilter(h0, level.height);
    std::vector<uint64_t>& weights = columns ? level.col_weights : level.row_weights;
    weights.resize(filter.windows.size());
    Range full_range{1, static_cast<int32_t>(filter.windows.size()) - 1};
    for (size_t i = 0; i < filter.windows.size(); ++i) {
      weights[i] = static_cast<uint64_t>(filter.windows[i].weight_sum);
      const int32_t x = static_cast<int32_t>(i);
      if (x >= full_range.lo && x < full_range.hi && weights[i] != full) full_range = Range{};
    }
    (columns ? level.full_cols : level.full_rows) = full_range;
  }
  level.shift = 4 * s + 2;
}

// What stages first..last compute for the level columns that start in source
// columns [x0, x1); handed: the Z columns of stage `last` that go to the tail.
PyramidStrip PlanStrip(int32_t w0, int first, int last, int32_t x0, int32_t x1, Range handed) {
  PyramidStrip strip;
  strip.stages.resize(last);
  Range next = handed;
  for (int s = last; s >= first; --s) {
    Stage& st = strip.stages[s - 1];
    st.out = Range{CeilShift(x0, s), CeilShift(x1, s)};
    st.next = next;
    Range need{};
    if (!st.out.Empty()) {
      st.g = Range{2 * st.out.lo - 1, 2 * st.out.hi - 1};
      need = Range{2 * st.out.lo - 1, 2 * st.out.hi};
    }
    if (!next.Empty()) {
      st.g = Hull(st.g, Range{2 * next.lo, 2 * next.hi - 1});
      need = Hull(need, Range{2 * next.lo, 2 * next.hi + 1});
    }
    st.in = Clip(need, -1, w0 >> (s - 1));
    next = st.in;
  }
  return strip;
}

size_t Aligned(size_t bytes) {
  return (bytes + kBufferAlign - 1) / kBufferAlign * kBufferAlign;
}

// Bytes of the strip's buffers; with base, points them into base (zeroed).
size_t PlaceBuffers(PyramidStrip& strip, uint8_t* base) {
  size_t at = 0;
  auto take = [&](size_t bytes) -> void* {
    void* p = base ? base + at : nullptr;
    at += Aligned(bytes);
    return p;
  };
  const size_t level0_pixels =
      strip.stages[0].in.Empty() ? 0 : static_cast<size_t>(strip.stages[0].in.Size()) + 1;
  for (uint16_t*& row : strip.level0) {
    row = static_cast<uint16_t*>(take(level0_pixels * kLanes * sizeof(uint16_t)));
  }
  for (size_t i = 0; i < strip.stages.size(); ++i) {
    Stage& st = strip.stages[i];
    const int s = static_cast<int>(i) + 1;
    if (st.in.Empty()) continue;
    st.input = take(static_cast<size_t>(st.in.Size() + 2) * kLanes * StageTypeBytes(s - 1));
    st.rows = take(3 * static_cast<size_t>(st.g.Size()) * kLanes * StageTypeBytes(s));
  }
  return at;
}

}  // namespace

int PyramidLevelCount(int32_t w0, int32_t h0, int last_level) {
  int count = 0;
  while (count < last_level && count < kDeepestLog) {
    const int64_t f = int64_t{2} << count;
    if (w0 % f != 0 || h0 % f != 0) break;
    ++count;
  }
  return count;
}

void ReducePyramidLevels(const MipSource& source, int count, const MipRowSink& sink, int threads,
                         int32_t band_rows, const MipSideWork& side) {
  threads = std::max(threads, 1);
  const int32_t w0 = source.width;
  const int32_t h0 = source.height;
  Plan plan;
  plan.source = &source;
  plan.levels.resize(count);
  for (int s = 1; s <= count; ++s) PlanPyramidLevel(plan.levels[s - 1], w0, h0, s);

  const int strip_count = static_cast<int>(
      std::clamp<int64_t>(w0 / kLeastStripWidth, 1, static_cast<int64_t>(threads)));
  const int32_t strip_width = (w0 + strip_count - 1) / strip_count;
  // Strips run the stages whose rows stay wide across a strip; the deeper ones
  // (whose windows span many strips, and whose work is a small fraction of the
  // whole) run over the whole width in the tail, between the steps.
  int strip_stages = count;
  if (strip_count > 1) {
    strip_stages = 1;
    while (strip_stages < count && (strip_width >> (strip_stages + 1)) >= kLeastTailStripWidth) {
      ++strip_stages;
    }
  }
  const bool has_tail = strip_stages < count;
  std::vector<PyramidStrip> strips;
  for (int k = 0; k < strip_count; ++k) {
    const int32_t x0 = k * strip_width;
    const int32_t x1 = std::min(w0, x0 + strip_width);
    if (x0 >= x1) continue;
    Range handed{};
    if (has_tail) {
      handed = Range{CeilShift(x0, strip_stages), CeilShift(x1, strip_stages)};
      if (k == 0) handed.lo = -1;
    }
    strips.push_back(PlanStrip(w0, 1, strip_stages, x0, x1, handed));
  }
  if (has_tail) strips.push_back(PlanStrip(w0, strip_stages + 1, count, 0, w0, Range{}));
  std::vector<size_t> strip_bytes;
  size_t total_bytes = 0;
  for (PyramidStrip& strip : strips) {
    strip_bytes.push_back(PlaceBuffers(strip, nullptr));
    total_bytes += strip_bytes.back();
  }

  if (band_rows <= 0) {
    band_rows = static_cast<int32_t>(std::max<int64_t>(8, kStepPixels / strip_width));
  }
  band_rows = std::min(band_rows, h0);
  const int32_t band_count = (h0 + band_rows - 1) / band_rows;
  int32_t handoff_slots = 0;

  // Rows finished per step, and the hand-off rows made by then (at the end
  // with the tail's own closing zero row).
  BandSchedule schedule;
  schedule.first_level = 1;
  for (const PyramidLevel& level : plan.levels) {
    schedule.sizes.push_back({level.width, level.height});
  }
  std::vector<int32_t> handed(band_count, 0);
  {
    std::vector<int32_t> rows_in(count, 0), finished(count, 0);
    for (int32_t b = 0; b < band_count; ++b) {
      const int32_t r0 = b * band_rows;
      const int32_t r1 = std::min(h0, r0 + band_rows);
      const int32_t handed_before = has_tail ? rows_in[strip_stages] : 0;
      CountRows(rows_in, finished, r0, r1, h0);
      if (has_tail) {
        handoff_slots = std::max(handoff_slots, rows_in[strip_stages] - handed_before);
        handed[b] = rows_in[strip_stages];
      }
      schedule.finished.push_back(finished);
    }
  }
  const BandRings rings = PlaceBandRings(schedule);
  for (int s = 0; s < count; ++s) {
    plan.levels[s].ring = rings.levels[s].rows;
    plan.levels[s].ring_rows = rings.levels[s].ring_rows;
  }
  const int64_t handoff_pixels = has_tail ? int64_t{w0 >> strip_stages} + 3 : 0;
  const size_t handoff_bytes =
      static_cast<size_t>(handoff_slots * handoff_pixels) * kLanes * StageTypeBytes(strip_stages);
  WorkingArray<uint8_t> handoff_store(handoff_bytes);
  memset(handoff_store.data(), 0, handoff_bytes);
  for (PyramidStrip& strip : strips) {
    strip.handoff = handoff_store.data();
    strip.handoff_slots = handoff_slots;
    strip.handoff_pixels = handoff_pixels;
  }
  const int64_t strip_task_count = static_cast<int64_t>(strips.size()) - (has_tail ? 1 : 0);
  const size_t handoff_slot_bytes =
      static_cast<size_t>(handoff_pixels) * kLanes * StageTypeBytes(strip_stages);
  WorkingArray<uint8_t> strip_store(total_bytes);
  memset(strip_store.data(), 0, total_bytes);
  {
    size_t at = 0;
    for (size_t k = 0; k < strips.size(); ++k) {
      PlaceBuffers(strips[k], strip_store.data() + at);
      at += strip_bytes[k];
    }
  }

  int32_t tail_fed = 0;  // hand-off rows the tail has taken
  auto tasks = [&](int32_t) { return strip_task_count; };
  auto run = [&](int32_t step, int64_t index, int) {
    const int32_t r0 = step * band_rows;
    RunStrip(plan, strips[index], r0, std::min(h0, r0 + band_rows));
  };
  // The hand-off rows of the band through the deep stages, then at the end the
  // closing zero rows of the tail's own stages.
  auto end = [&](int32_t step) {
    if (!has_tail) return;
    const bool last = step + 1 == band_count;
    PyramidStrip& tail = strips.back();
    for (; tail_fed < handed[step] - (last ? 1 : 0); ++tail_fed) {
      tail.stages[strip_stages].input =
          handoff_store.data() + (tail_fed % handoff_slots) * handoff_slot_bytes;
      Feed(plan, tail, strip_stages + 1, false);
    }
    if (last) {
      for (int st = strip_stages + 1; st <= count; ++st) Feed(plan, tail, st, true);
    }
  };
  RunBandSteps(schedule, rings, sink, threads, side, tasks, run, end);
}

}  // namespace mipchain
