#include "dxt/bc1_single_color.h"

#include <array>
#include <cstdint>

namespace {

struct Entry {
  uint8_t a;
  uint8_t b;
  uint8_t error;  // absolute difference, at most a few steps
};

using Table = std::array<Entry, 256>;

constexpr int Abs(int v) {
  return v < 0 ? -v : v;
}

// The endpoint pairs by the entry they reach: reach[p][up] holds the pair of least
// spread whose entry (2 * a + b) / 3 (or (a + b) / 2) is p, and whose rounded entry
// lies up (0 or 1) above it.
struct Reach {
  bool any;
  uint8_t a, b;
  int spread;
};

using Reaches = std::array<std::array<Reach, 2>, 256>;

constexpr Reaches ReachesOf(int bits, Bc1Mode mode) {
  Reaches reach{};
  const int maxQ = (1 << bits) - 1;
  const int d = mode == Bc1Mode::kFour ? 3 : 2;
  for (int a = 0; a <= maxQ; ++a) {
    for (int b = 0; b <= maxQ; ++b) {
      const int a8 = Bc1Expand(a, bits);
      const int b8 = Bc1Expand(b, bits);
      const int p = Bc1PaletteEntry(a8, b8, mode, 2);
      const int up = ((d - 1) * a8 + b8 + 1) / d - p;
      Reach& r = reach[p][up];
      const int spread = Abs(a8 - b8);
      if (!r.any || spread < r.spread) {
        r = Reach{true, static_cast<uint8_t>(a), static_cast<uint8_t>(b), spread};
      }
    }
  }
  return reach;
}

// [mode][bits == 6]
constexpr Reaches kReaches[2][2] = {{ReachesOf(5, Bc1Mode::kFour), ReachesOf(6, Bc1Mode::kFour)},
                                    {ReachesOf(5, Bc1Mode::kThree), ReachesOf(6, Bc1Mode::kThree)}};

// Among pairs reaching the least error, the one whose entry a decoder that rounds the
// interpolation ((2*c0 + c1 + 1) / 3, (c0 + c1 + 1) / 2) puts closest to the value
// wins, then the closest pair: other decoders then stay near the intended colour too.
// (Photographs: +0.018 dB under the rounding decoder, the near-flat blocks' starts of
// bc1_fit.cc included, nothing lost under truncation.)
constexpr Table BuildTable(const Reaches& reach) {
  Table table{};
  for (int v = 0; v < 256; ++v) {
    int bestErr = 1 << 30;
    int bestRounded = 1 << 30;
    int bestSpread = 1 << 30;
    for (int p = 0; p < 256; ++p) {
      for (int up = 0; up < 2; ++up) {
        const Reach& r = reach[p][up];
        const int err = Abs(p - v);
        const int rounded = Abs(p + up - v);
        if (!r.any || err > bestErr) continue;
        if (err == bestErr &&
            (rounded > bestRounded || (rounded == bestRounded && r.spread >= bestSpread)))
          continue;
        bestErr = err;
        bestRounded = rounded;
        bestSpread = r.spread;
        table[v] = Entry{r.a, r.b, static_cast<uint8_t>(err)};
      }
    }
  }
  return table;
}

constexpr Table kFour5 = BuildTable(kReaches[0][0]);
constexpr Table kFour6 = BuildTable(kReaches[0][1]);
constexpr Table kThree5 = BuildTable(kReaches[1][0]);
constexpr Table kThree6 = BuildTable(kReaches[1][1]);

Bc1SingleColorFit FromTables(const uint8_t rgb[3], const Table& t5, const Table& t6, Bc1Mode mode) {
  Bc1SingleColorFit fit{};
  fit.mode = mode;
  fit.index = 2;
  for (int c = 0; c < 3; ++c) {
    const Entry& e = (c == 1 ? t6 : t5)[rgb[c]];
    fit.ends.c0[c] = e.a;
    fit.ends.c1[c] = e.b;
    fit.error += e.error * e.error;
  }
  return fit;
}

// Entries within this distance of the mean cover the best one: reachable entries lie
// at most 4 apart in every mode and channel.
constexpr int kMeanReach = 6;

struct Pair {
  uint8_t a, b;
  int cost;
};

// The pair of least W sum (x - p)^2 + sum (x - p - up)^2 over n texels of sum s, less
// (W + 1) x their sum of squares: W (n p^2 - 2 p s) + (n q^2 - 2 q s), q = p + up.
Pair BestPair(const Reaches& reach, int s, int n) {
  Pair best{0, 0, INT32_MAX};
  const int mean = s / n;
  const int lo = mean - kMeanReach < 0 ? 0 : mean - kMeanReach;
  const int hi = mean + kMeanReach > 255 ? 255 : mean + kMeanReach;
  for (int p = lo; p <= hi; ++p) {
    for (int up = 0; up < 2; ++up) {
      const Reach& r = reach[p][up];
      if (!r.any) continue;
      const int q = p + up;
      const int cost = kBc1MeanTruncWeight * (n * p * p - 2 * p * s) + (n * q * q - 2 * q * s);
      if (cost < best.cost) best = Pair{r.a, r.b, cost};
    }
  }
  return best;
}

// Per mode and channel width, the best pair for 16 texels by their sum.
struct MeanTables {
  Pair pair[2][2][16 * 255 + 1];  // [mode][bits == 6][sum]
};

const MeanTables& Tables() {
  static const MeanTables* tables = [] {
    auto* m = new MeanTables;
    for (int mode = 0; mode < 2; ++mode) {
      for (int six = 0; six < 2; ++six) {
        for (int s = 0; s <= 16 * 255; ++s)
          m->pair[mode][six][s] = BestPair(kReaches[mode][six], s, 16);
      }
    }
    return m;
  }();
  return *tables;
}

}  // namespace

Bc1SingleColorFit FitBc1MeanColor(const int sum[3], int count) {
  const MeanTables& m = Tables();
  Bc1SingleColorFit fits[2] = {};
  for (int mode = 0; mode < 2; ++mode) {
    Bc1SingleColorFit& f = fits[mode];
    f.mode = mode ? Bc1Mode::kThree : Bc1Mode::kFour;
    f.index = 2;
    for (int c = 0; c < 3; ++c) {
      const int six = c == 1;
      const Pair p =
          count == 16 ? m.pair[mode][six][sum[c]] : BestPair(kReaches[mode][six], sum[c], count);
      f.ends.c0[c] = p.a;
      f.ends.c1[c] = p.b;
      f.error += p.cost;
    }
  }
  return fits[1].error < fits[0].error ? fits[1] : fits[0];
}

Bc1SingleColorFit FitBc1SingleColor(const uint8_t rgb[3]) {
  const Bc1SingleColorFit four = FromTables(rgb, kFour5, kFour6, Bc1Mode::kFour);
  const Bc1SingleColorFit three = FromTables(rgb, kThree5, kThree6, Bc1Mode::kThree);
  return three.error < four.error ? three : four;
}
