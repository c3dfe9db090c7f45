#include "dxt/bc1_single_color.h"

#include <array>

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

// Among pairs reaching the least error, the one whose entry a decoder that rounds the
// interpolation ((2*c0 + c1 + 1) / 3, (c0 + c1 + 1) / 2) puts closest to the value
// wins, then the closest pair: other decoders then stay near the intended colour too.
// (Photographs: +0.018 dB under the rounding decoder, the near-flat blocks' starts of
// bc1_fit.cc included, nothing lost under truncation.)
constexpr Table BuildTable(int bits, Bc1Mode mode) {
  struct Reach {
    bool any;
    uint8_t a, b;
    int spread;
  };
  // By the entry p = (2 * a + b) / 3 (or (a + b) / 2) and by how much the rounded
  // entry lies above it (0 or 1).
  std::array<std::array<Reach, 2>, 256> reach{};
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

constexpr Table kFour5 = BuildTable(5, Bc1Mode::kFour);
constexpr Table kFour6 = BuildTable(6, Bc1Mode::kFour);
constexpr Table kThree5 = BuildTable(5, Bc1Mode::kThree);
constexpr Table kThree6 = BuildTable(6, Bc1Mode::kThree);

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

}  // namespace

Bc1SingleColorFit FitBc1SingleColor(const uint8_t rgb[3]) {
  const Bc1SingleColorFit four = FromTables(rgb, kFour5, kFour6, Bc1Mode::kFour);
  const Bc1SingleColorFit three = FromTables(rgb, kThree5, kThree6, Bc1Mode::kThree);
  return three.error < four.error ? three : four;
}
