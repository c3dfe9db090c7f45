#include "dxt/mip_pyramid.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "dxt/mip_axis.h"
#include "dxt/mip_bands.h"
#include "dxt/working_memory.h"
#include "support/worker_pool.h"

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
  std::vector<uint64_t> colWeights;  // per output column, of the window inside the picture
  std::vector<uint64_t> rowWeights;
  Range fullCols, fullRows;  // whose windows lie inside the picture
  int shift = 0;             // log2 of the full column weight x full row weight
  uint8_t* ring = nullptr;   // finished rows: row r at (r % ringRows) * width * 3
  int32_t ringRows = 0;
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
  int32_t rowsIn = 0;
};

struct PyramidStrip {
  uint16_t* level0[2];  // level 0 rows, pixels stages[0].in.lo .. in.hi, zero outside the picture
  int latest = 0;
  std::vector<Stage> stages;  // the tail's first stages are empty
  // Strips that stop short of the last stage: the rows of their last stage's Z
  // go to the hand-off rows (Z row m in slot (m + 1) % handoffSlots, pixels -2 ..
  // n with n the Z width, of handoffPixels each) for the tail.
  uint8_t* handoff = nullptr;
  int32_t handoffSlots = 0;
  int64_t handoffPixels = 0;
};

struct Plan {
  const MipSource* source;
  const MipKernels* kernels;
  std::vector<PyramidLevel> levels;  // index s - 1
};

// G = Z(x) + 2 Z(x + 1) + Z(x + 2) of a row, lane by lane.
template <class Tin, class T>
void FilterAcross(const MipKernels& k, const Tin* z, int64_t lanes, T* g) {
  if constexpr (sizeof(Tin) == 2 && sizeof(T) == 2) k.filterAcross16To16(z, lanes, g);
  if constexpr (sizeof(Tin) == 2 && sizeof(T) == 4) k.filterAcross16To32(z, lanes, g);
  if constexpr (sizeof(Tin) == 4 && sizeof(T) == 4) k.filterAcross32To32(z, lanes, g);
  if constexpr (sizeof(Tin) == 4 && sizeof(T) == 8) k.filterAcross32To64(z, lanes, g);
  if constexpr (sizeof(Tin) == 8 && sizeof(T) == 8) k.filterAcross64To64(z, lanes, g);
}

template <class T>
void EmitLevelRow(const MipKernels& kernels, PyramidLevel& level, const Stage& st, const T* a,
                  const T* b, const T* c, int32_t yRow) {
  uint8_t* dst = level.ring + static_cast<int64_t>(yRow % level.ringRows) * level.width * 3;
  const uint64_t rowWeight = level.rowWeights[yRow];
  Range fast{};
  if (yRow >= level.fullRows.lo && yRow < level.fullRows.hi) {
    fast = Clip(st.out, level.fullCols.lo, level.fullCols.hi);
  }
  // Output column x is G(2x - 1).
  auto at = [&](int32_t x) { return static_cast<int64_t>(2 * x - 1 - st.g.lo) * kLanes; };
  auto general = [&](int32_t x) {
    const int64_t i = at(x);
    const uint64_t den = level.colWeights[x] * rowWeight;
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
  if constexpr (sizeof(T) == 2) {
    // The kernel may write a byte into the pixel after its last, which this
    // strip writes after it.
    const int32_t count = std::min(fast.hi, st.out.hi - 1) - x;
    if (count > 0) {
      kernels.levelBytes16(a + at(x), b + at(x), c + at(x), count, shift, dst + 3 * int64_t{x});
      x += count;
    }
  }
  if constexpr (sizeof(T) == 4) {
    const int32_t count = std::min(fast.hi, st.out.hi - 1) - x;
    if (count > 0) {
      kernels.levelBytes32(a + at(x), b + at(x), c + at(x), count, shift, dst + 3 * int64_t{x});
      x += count;
    }
  }
  for (; x < fast.hi; ++x) {
    const int64_t i = at(x);
    for (int ch = 0; ch < kChannels; ++ch) {
      const T num = static_cast<T>(a[i + ch] + 2 * b[i + ch] + c[i + ch] + half);
      dst[3 * x + ch] = static_cast<uint8_t>(num >> shift);
    }
  }
  for (int32_t x = fast.hi; x < st.out.hi; ++x) general(x);
}

// What a stage takes as its next input row.
enum class StageRow { kInput, kZeros };

void Feed(Plan& plan, PyramidStrip& strip, int s, StageRow row);

// Takes input row y = rowsIn - 1 of stage s (its input buffer, or zeros).
template <class Tin, class T>
void FeedStage(Plan& plan, PyramidStrip& strip, int s, StageRow row) {
  Stage& st = strip.stages[s - 1];
  const int32_t y = st.rowsIn - 1;
  ++st.rowsIn;
  const int64_t rowLanes = int64_t{st.g.Size()} * kLanes;
  T* rows = static_cast<T*>(st.rows);
  T* gY = rows + ((y + 3) % 3) * rowLanes;
  if (row == StageRow::kZeros) {
    std::fill(gY, gY + rowLanes, T{0});
  } else {
    // Buffer pixel of Z column x: x - in.lo + 1.
    const Tin* z = static_cast<const Tin*>(st.input) + int64_t{st.g.lo - st.in.lo + 1} * kLanes;
    FilterAcross<Tin, T>(*plan.kernels, z, rowLanes, gY);
  }
  const T* g2 = rows + ((y + 1) % 3) * rowLanes;  // row y - 2
  const T* g1 = rows + ((y + 2) % 3) * rowLanes;  // row y - 1
  if ((y & 1) != 0) {
    if (y >= 1 && !st.out.Empty())
      EmitLevelRow<T>(*plan.kernels, plan.levels[s - 1], st, g2, g1, gY, (y - 1) / 2);
    return;
  }
  if (st.next.Empty()) return;
  // Z column m of the next stage is G(2m).
  const bool handOff = s == static_cast<int>(strip.stages.size());
  T* d;
  if (handOff) {
    const int32_t m = y / 2 - 1;
    d = reinterpret_cast<T*>(strip.handoff) +
        ((m + 1) % strip.handoffSlots) * strip.handoffPixels * kLanes +
        int64_t{st.next.lo + 2} * kLanes;
  } else {
    d = static_cast<T*>(strip.stages[s].input) + kLanes;
  }
  const int64_t first = int64_t{2 * st.next.lo - st.g.lo} * kLanes;
  int32_t m = 0;
  if constexpr (sizeof(T) == 2) {
    plan.kernels->verticalEven16(g2 + first, g1 + first, gY + first, st.next.Size(), d);
    m = st.next.Size();
  }
  if constexpr (sizeof(T) == 4) {
    plan.kernels->verticalEven32(g2 + first, g1 + first, gY + first, st.next.Size(), d);
    m = st.next.Size();
  }
  for (; m < st.next.Size(); ++m) {
    const int64_t i = first + int64_t{2 * kLanes} * m;
    for (int l = 0; l < kLanes; ++l) {
      d[kLanes * m + l] = static_cast<T>(g2[i + l] + 2 * g1[i + l] + gY[i + l]);
    }
  }
  if (!handOff) Feed(plan, strip, s + 1, StageRow::kInput);
}

void Feed(Plan& plan, PyramidStrip& strip, int s, StageRow row) {
  switch (s) {
    case 1:
      return FeedStage<uint16_t, uint16_t>(plan, strip, s, row);
    case 2:
      return FeedStage<uint16_t, uint32_t>(plan, strip, s, row);
    case 3:
    case 4:
    case 5:
      return FeedStage<uint32_t, uint32_t>(plan, strip, s, row);
    case 6:
      return FeedStage<uint32_t, uint64_t>(plan, strip, s, row);
    default:
      return FeedStage<uint64_t, uint64_t>(plan, strip, s, row);
  }
}

void RunStrip(Plan& plan, PyramidStrip& strip, int32_t r0, int32_t r1) {
  const MipSource& source = *plan.source;
  Stage& first = strip.stages[0];
  const int32_t lo = first.in.lo;
  const int32_t loadLo = std::max(lo, 0);
  const int32_t loadHi = std::min(first.in.hi + 1, source.width);
  const int64_t lanes = int64_t{first.in.Size()} * kLanes;
  uint16_t* z1 = static_cast<uint16_t*>(first.input) + kLanes;
  const int64_t byteLo = int64_t{loadLo} * source.planes;
  const int64_t byteHi = int64_t{loadHi} * source.planes;
  for (int32_t r = r0; r < r1; ++r) {
    const uint8_t* row = source.pixels + r * source.pitch;
    // A strip's piece of a row is a few cache lines a whole row apart from the
    // last: too short and too far for the hardware to see coming.
    if (r + kPrefetchRows < source.height) {
      const uint8_t* ahead = row + kPrefetchRows * source.pitch;
      for (int64_t at = byteLo; at < byteHi; at += 64) __builtin_prefetch(ahead + at);
    }
    uint16_t* lower = strip.level0[1 - strip.latest];
    uint16_t* at = lower + int64_t{loadLo - lo} * kLanes;
    plan.kernels->loadPixels(row, source.planes, source.width, loadLo, loadHi, at);
    plan.kernels->sumTwoByTwo(strip.level0[strip.latest], lower, lanes, z1);
    Feed(plan, strip, 1, StageRow::kInput);
    strip.latest = 1 - strip.latest;
  }
  if (r1 < source.height) return;
  uint16_t* zero = strip.level0[1 - strip.latest];
  std::fill(zero, zero + (lanes + kLanes), uint16_t{0});
  plan.kernels->sumTwoByTwo(strip.level0[strip.latest], zero, lanes, z1);
  Feed(plan, strip, 1, StageRow::kInput);
  for (size_t s = 1; s <= strip.stages.size(); ++s) {
    if (!strip.stages[s - 1].in.Empty()) Feed(plan, strip, static_cast<int>(s), StageRow::kZeros);
  }
}

// Level rows finished after each input row, for every strip alike.
void CountFeed(std::vector<int32_t>& rowsIn, std::vector<int32_t>& finished, int s) {
  const int32_t y = rowsIn[s - 1]++ - 1;
  if ((y & 1) != 0) {
    if (y >= 1) ++finished[s - 1];
  } else if (s < static_cast<int>(finished.size())) {
    CountFeed(rowsIn, finished, s + 1);
  }
}

void CountRows(std::vector<int32_t>& rowsIn, std::vector<int32_t>& finished, int32_t r0, int32_t r1,
               int32_t height) {
  for (int32_t r = r0; r < r1; ++r) CountFeed(rowsIn, finished, 1);
  if (r1 < height) return;
  CountFeed(rowsIn, finished, 1);
  for (size_t s = 1; s <= finished.size(); ++s) CountFeed(rowsIn, finished, static_cast<int>(s));
}

// The weight sums of one axis of a level and the outputs whose windows are
// whole. Tiles of a picture repeat the same few sizes, so the last few axes are
// kept per thread rather than rebuilt for every call.
struct AxisWeights {
  int32_t n0 = 0;
  int32_t n = 0;
  std::vector<uint64_t> weights;
  Range full;
};

constexpr size_t kKeptAxes = 32;

const AxisWeights& WeightsOfAxis(int32_t n0, int32_t n, uint64_t fullWeight) {
  thread_local std::vector<AxisWeights> kept;
  thread_local size_t nextSlot = 0;
  for (const AxisWeights& axis : kept) {
    if (axis.n0 == n0 && axis.n == n) return axis;
  }
  AxisWeights axis;
  axis.n0 = n0;
  axis.n = n;
  const AxisFilter filter = BuildAxisFilter(n0, n);
  axis.weights.resize(filter.windows.size());
  axis.full = Range{1, static_cast<int32_t>(filter.windows.size()) - 1};
  for (size_t i = 0; i < filter.windows.size(); ++i) {
    axis.weights[i] = static_cast<uint64_t>(filter.windows[i].weightSum);
    const int32_t x = static_cast<int32_t>(i);
    if (x >= axis.full.lo && x < axis.full.hi && axis.weights[i] != fullWeight) axis.full = Range{};
  }
  if (kept.size() < kKeptAxes) {
    kept.push_back(std::move(axis));
    return kept.back();
  }
  AxisWeights& slot = kept[nextSlot];
  nextSlot = (nextSlot + 1) % kKeptAxes;
  slot = std::move(axis);
  return slot;
}

void PlanPyramidLevel(PyramidLevel& level, int32_t w0, int32_t h0, int s) {
  level.width = w0 >> s;
  level.height = h0 >> s;
  // n0 = n << s on both axes, so the full weight depends on s alone.
  const uint64_t full = uint64_t{2} << (2 * s);
  const AxisWeights& cols = WeightsOfAxis(w0, level.width, full);
  level.colWeights = cols.weights;
  level.fullCols = cols.full;
  const AxisWeights& rows = WeightsOfAxis(h0, level.height, full);
  level.rowWeights = rows.weights;
  level.fullRows = rows.full;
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
  const size_t level0Pixels =
      strip.stages[0].in.Empty() ? 0 : static_cast<size_t>(strip.stages[0].in.Size()) + 1;
  for (uint16_t*& row : strip.level0) {
    row = static_cast<uint16_t*>(take(level0Pixels * kLanes * sizeof(uint16_t)));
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

int PyramidLevelCount(int32_t w0, int32_t h0, int lastLevel) {
  int count = 0;
  while (count < lastLevel && count < kDeepestLog) {
    const int64_t f = int64_t{2} << count;
    if (w0 % f != 0 || h0 % f != 0) break;
    ++count;
  }
  return count;
}

void ReducePyramidLevels(const MipSource& source, int count, const MipRowSink& sink,
                         const MipKernels& kernels, int threads, int32_t bandRows,
                         const MipSideWork& side, const MipRowsWait& rowsWait) {
  threads = std::max(threads, 1);
  const int32_t w0 = source.width;
  const int32_t h0 = source.height;
  Plan plan;
  plan.source = &source;
  plan.kernels = &kernels;
  plan.levels.resize(count);
  for (int s = 1; s <= count; ++s) PlanPyramidLevel(plan.levels[s - 1], w0, h0, s);

  const int stripCount = static_cast<int>(
      std::clamp<int64_t>(w0 / kLeastStripWidth, 1, static_cast<int64_t>(threads)));
  const int32_t stripWidth = (w0 + stripCount - 1) / stripCount;
  // Strips run the stages whose rows stay wide across a strip; the deeper ones
  // (whose windows span many strips, and whose work is a small fraction of the
  // whole) run over the whole width in the tail, between the steps.
  int stripStages = count;
  if (stripCount > 1) {
    stripStages = 1;
    while (stripStages < count && (stripWidth >> (stripStages + 1)) >= kLeastTailStripWidth) {
      ++stripStages;
    }
  }
  const bool hasTail = stripStages < count;
  std::vector<PyramidStrip> strips;
  for (int k = 0; k < stripCount; ++k) {
    const int32_t x0 = k * stripWidth;
    const int32_t x1 = std::min(w0, x0 + stripWidth);
    if (x0 >= x1) continue;
    Range handed{};
    if (hasTail) {
      handed = Range{CeilShift(x0, stripStages), CeilShift(x1, stripStages)};
      if (k == 0) handed.lo = -1;
    }
    strips.push_back(PlanStrip(w0, 1, stripStages, x0, x1, handed));
  }
  if (hasTail) strips.push_back(PlanStrip(w0, stripStages + 1, count, 0, w0, Range{}));
  std::vector<size_t> stripBytes;
  size_t totalBytes = 0;
  for (PyramidStrip& strip : strips) {
    stripBytes.push_back(PlaceBuffers(strip, nullptr));
    totalBytes += stripBytes.back();
  }

  if (bandRows <= 0) {
    bandRows = static_cast<int32_t>(std::max<int64_t>(8, kStepPixels / stripWidth));
  }
  bandRows = std::min(bandRows, h0);
  const int32_t bandCount = (h0 + bandRows - 1) / bandRows;
  int32_t handoffSlots = 0;

  // Rows finished per step, and the hand-off rows made by then (at the end
  // with the tail's own closing zero row).
  BandSchedule schedule;
  schedule.firstLevel = 1;
  schedule.bandRows = bandRows;
  schedule.sourceHeight = h0;
  for (const PyramidLevel& level : plan.levels) {
    schedule.sizes.push_back({level.width, level.height});
  }
  std::vector<int32_t> handed(bandCount, 0);
  {
    std::vector<int32_t> rowsIn(count, 0), finished(count, 0);
    for (int32_t b = 0; b < bandCount; ++b) {
      const int32_t r0 = b * bandRows;
      const int32_t r1 = std::min(h0, r0 + bandRows);
      const int32_t handedBefore = hasTail ? rowsIn[stripStages] : 0;
      CountRows(rowsIn, finished, r0, r1, h0);
      if (hasTail) {
        handoffSlots = std::max(handoffSlots, rowsIn[stripStages] - handedBefore);
        handed[b] = rowsIn[stripStages];
      }
      schedule.finished.push_back(finished);
    }
  }
  const BandRings rings = PlaceBandRings(schedule);
  for (int s = 0; s < count; ++s) {
    plan.levels[s].ring = rings.levels[s].rows;
    plan.levels[s].ringRows = rings.levels[s].ringRows;
  }
  const int64_t handoffPixels = hasTail ? int64_t{w0 >> stripStages} + 3 : 0;
  const size_t handoffBytes =
      static_cast<size_t>(handoffSlots * handoffPixels) * kLanes * StageTypeBytes(stripStages);
  WorkingArray<uint8_t> handoffStore(handoffBytes);
  memset(handoffStore.data(), 0, handoffBytes);
  for (PyramidStrip& strip : strips) {
    strip.handoff = handoffStore.data();
    strip.handoffSlots = handoffSlots;
    strip.handoffPixels = handoffPixels;
  }
  const int64_t stripTaskCount = static_cast<int64_t>(strips.size()) - (hasTail ? 1 : 0);
  const size_t handoffSlotBytes =
      static_cast<size_t>(handoffPixels) * kLanes * StageTypeBytes(stripStages);
  WorkingArray<uint8_t> stripStore(totalBytes);
  memset(stripStore.data(), 0, totalBytes);
  {
    size_t at = 0;
    for (size_t k = 0; k < strips.size(); ++k) {
      PlaceBuffers(strips[k], stripStore.data() + at);
      at += stripBytes[k];
    }
  }

  int32_t tailFed = 0;  // hand-off rows the tail has taken
  auto tasks = [&](int32_t) { return stripTaskCount; };
  auto run = [&](int32_t step, int64_t index, int) {
    const int32_t r0 = step * bandRows;
    RunStrip(plan, strips[index], r0, std::min(h0, r0 + bandRows));
  };
  // The hand-off rows of the band through the deep stages, then at the end the
  // closing zero rows of the tail's own stages.
  auto end = [&](int32_t step) {
    if (!hasTail) return;
    const bool last = step + 1 == bandCount;
    PyramidStrip& tail = strips.back();
    for (; tailFed < handed[step] - (last ? 1 : 0); ++tailFed) {
      tail.stages[stripStages].input =
          handoffStore.data() + (tailFed % handoffSlots) * handoffSlotBytes;
      Feed(plan, tail, stripStages + 1, StageRow::kInput);
    }
    if (last) {
      for (int st = stripStages + 1; st <= count; ++st) Feed(plan, tail, st, StageRow::kZeros);
    }
  };
  RunBandSteps(schedule, rings, sink, threads, side, rowsWait, tasks, run, end);
}

}  // namespace mipchain
