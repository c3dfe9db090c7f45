#include "dxt/bc1_eval.h"

int EvaluateBc1(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, uint8_t idx[16]) {
  int pr[4], pg[4], pb[4];
  for (int k = 0; k < 4; ++k) {
    pr[k] = Bc1PaletteEntry(Bc1Expand(e.c0[0], 5), Bc1Expand(e.c1[0], 5), mode, k);
    pg[k] = Bc1PaletteEntry(Bc1Expand(e.c0[1], 6), Bc1Expand(e.c1[1], 6), mode, k);
    pb[k] = Bc1PaletteEntry(Bc1Expand(e.c0[2], 5), Bc1Expand(e.c1[2], 5), mode, k);
  }
  const int entries = mode == Bc1Mode::kFour ? 4 : 3;
  int total = 0;
  for (int i = 0; i < t.count; ++i) {
    int best = 1 << 30;
    int bestK = 0;
    for (int k = 0; k < entries; ++k) {
      const int dr = t.r[i] - pr[k];
      const int dg = t.g[i] - pg[k];
      const int db = t.b[i] - pb[k];
      const int d = dr * dr + dg * dg + db * db;
      if (d < best) {
        best = d;
        bestK = k;
      }
    }
    idx[i] = static_cast<uint8_t>(bestK);
    total += best;
  }
  return total;
}
