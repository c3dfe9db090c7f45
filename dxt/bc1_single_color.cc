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

// Among pairs reaching the least error, the closest pair wins: decoders that round
// the interpolation differently then stay near the intended colour.
constexpr Table BuildTable(int bits, Bc1Mode mode) {
  struct Reach {
    bool any;
    uint8_t a, b;
    int spread;
  };
  std::array<Reach, 256> reach{};
  const int maxQ = (1 << bits) - 1;
  for (int a = 0; a <= maxQ; ++a) {
    for (int b = 0; b <= maxQ; ++b) {
      const int a8 = Bc1Expand(a, bits);
      const int b8 = Bc1Expand(b, bits);
      Reach& r = reach[Bc1PaletteEntry(a8, b8, mode, 2)];
      const int spread = Abs(a8 - b8);
      if (!r.any || spread < r.spread) {
        r = Reach{true, static_cast<uint8_t>(a), static_cast<uint8_t>(b), spread};
      }
    }
  }
  Table table{};
  for (int v = 0; v < 256; ++v) {
    int bestErr = 1 << 30;
    int bestSpread = 1 << 30;
    for (int p = 0; p < 256; ++p) {
      const Reach& r = reach[p];
      const int err = Abs(p - v);
      if (!r.any || err > bestErr || (err == bestErr && r.spread >= bestSpread)) continue;
      bestErr = err;
      bestSpread = r.spread;
      table[v] = Entry{r.a, r.b, static_cast<uint8_t>(err)};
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
