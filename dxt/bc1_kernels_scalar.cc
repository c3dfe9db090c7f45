/*
 * Scores BC1 endpoint pairs and fits weights for a block of up to 16 texels, one texel at a time.
 * Error expands the endpoints into a palette and charges each texel its nearest entry; Neighbours,
 * JointNeighbours and ErrorsOf repeat that for several endpoint pairs. Project, the moment sums
 * and RoundedError work on per-texel weights instead. Callers reach these functions through the
 * table at the end.
 */
#include <climits>

#include "dxt/bc1_joint_steps.h"
#include "dxt/bc1_kernel_impls.h"

namespace {

// Entries by weight of one channel from its two widened endpoint values.
void ChannelEntries(int a8, int b8, Bc1Mode mode, int out[4]) {
  // The top weight yields a8 and weight 0 yields b8, with divisions truncating. For 255 and 0 this
  // gives 0, 85, 170, 255 in kFour, otherwise 0, 127, 255 and a zero filler in slot 3.
  for (int w = 0; w < 4; ++w) {
    out[w] = mode == Bc1Mode::kFour ? (w * a8 + (3 - w) * b8) / 3
                                    : (w < 3 ? (w * a8 + (2 - w) * b8) / 2 : 0);
  }
}

struct Palette {
  int c[3][4];  // channel, weight
  int entries;
};

Palette MakePalette(const Bc1Endpoints& e, Bc1Mode mode) {
  Palette p;
  for (int c = 0; c < 3; ++c) {
    const int bits = kBc1ChannelBits[c];
    ChannelEntries(Bc1Expand(e.c0[c], bits), Bc1Expand(e.c1[c], bits), mode, p.c[c]);
  }
  // Stopping at three keeps the zero filler from being matched as a colour.
  p.entries = mode == Bc1Mode::kFour ? 4 : 3;
  return p;
}

int PaletteError(const Bc1Texels& t, const Palette& p, int16_t* w) {
  int total = 0;
  for (int i = 0; i < t.count; ++i) {
    int best = 1 << 30;
    int bestK = 0;
    for (int k = 0; k < p.entries; ++k) {
      const int dr = t.r[i] - p.c[0][k];
      const int dg = t.g[i] - p.c[1][k];
      const int db = t.b[i] - p.c[2][k];
      const int d = dr * dr + dg * dg + db * db;
      // The strict comparison leaves a tie with the lower weight.
      if (d < best) {
        best = d;
        bestK = k;
      }
    }
    if (w) w[i] = static_cast<int16_t>(bestK);
    total += best;
  }
  // Zeroed padding adds nothing in WeightMoments, which sums all 16 lanes whatever the count.
  if (w) {
    for (int i = t.count; i < 16; ++i) w[i] = 0;
  }
  return total;
}

int Error(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int16_t* w) {
  return PaletteError(t, MakePalette(e, mode), w);
}

// Slot j moves channel j / 4 by one step, in c0 when j % 4 < 2 and else in c1, upwards for odd j.
// So j = 7 raises green of c1. A step out of the channel's range scores INT_MAX and cannot win.
void Neighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]) {
  for (int j = 0; j < 12; ++j) {
    Bc1Endpoints n = e;
    int* ch = j % 4 < 2 ? n.c0 : n.c1;
    ch[j / 4] += j % 2 ? 1 : -1;
    errors[j] =
        ch[j / 4] < 0 || ch[j / 4] > kBc1ChannelMax[j / 4] ? INT_MAX : Error(t, n, mode, nullptr);
  }
}

void JointNeighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[16]) {
  bc1joint::JointNeighbours(
      e, [&](const Bc1Endpoints& n) { return Error(t, n, mode, nullptr); }, errors);
}

// Sums run over 16 lanes, not t.count, so padding texels must be zero to stay out of them.
void Moments(const Bc1Texels& t, int s[3], int p[6]) {
  for (int c = 0; c < 3; ++c) s[c] = 0;
  for (int c = 0; c < 6; ++c) p[c] = 0;
  for (int i = 0; i < 16; ++i) {
    const int r = t.r[i], g = t.g[i], b = t.b[i];
    s[0] += r;
    s[1] += g;
    s[2] += b;
    p[0] += r * r;
    p[1] += r * g;
    p[2] += r * b;
    p[3] += g * g;
    p[4] += g * b;
    p[5] += b * b;
  }
}

void WeightMoments(const Bc1Texels& t, const int16_t w[16], int m[5]) {
  for (int c = 0; c < 5; ++c) m[c] = 0;
  for (int i = 0; i < 16; ++i) {
    m[0] += w[i];
    m[1] += w[i] * w[i];
    m[2] += w[i] * t.r[i];
    m[3] += w[i] * t.g[i];
    m[4] += w[i] * t.b[i];
  }
}

void Project(const Bc1Texels& t, const float axis[3], int steps, int16_t w[16]) {
  float proj[16] = {};
  for (int i = 0; i < t.count; ++i) {
    proj[i] = static_cast<float>(t.r[i]) * axis[0] + static_cast<float>(t.g[i]) * axis[1] +
              static_cast<float>(t.b[i]) * axis[2];
  }
  float lo = proj[0], hi = proj[0];
  for (int i = 1; i < t.count; ++i) {
    lo = proj[i] < lo ? proj[i] : lo;
    hi = proj[i] > hi ? proj[i] : hi;
  }
  // Equal extremes give scale 0, avoiding a division by zero and sending every texel to weight 0.
  const float scale = hi > lo ? static_cast<float>(steps) / (hi - lo) : 0.0f;
  for (int i = 0; i < 16; ++i) {
    if (i >= t.count) {
      w[i] = 0;
      continue;
    }
    const float v = (proj[i] - lo) * scale + 0.5f;
    const int s = static_cast<int>(v < static_cast<float>(steps) ? v : static_cast<float>(steps));
    w[i] = static_cast<int16_t>(s);
  }
}

int RoundedError(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, const int16_t w[16]) {
  const int d = mode == Bc1Mode::kFour ? 3 : 2;
  int entry[3][4];
  for (int c = 0; c < 3; ++c) {
    const int a8 = Bc1Expand(e.c0[c], kBc1ChannelBits[c]);
    const int b8 = Bc1Expand(e.c1[c], kBc1ChannelBits[c]);
    // Adding 1 rounds to nearest, unlike ChannelEntries: the midpoint of 255 and 0 is 128 here and
    // 127 there. Only slots 0 to d are filled, so weights must not exceed d.
    for (int k = 0; k <= d; ++k) entry[c][k] = (k * a8 + (d - k) * b8 + 1) / d;
  }
  int total = 0;
  for (int i = 0; i < t.count; ++i) {
    const int dr = t.r[i] - entry[0][w[i]];
    const int dg = t.g[i] - entry[1][w[i]];
    const int db = t.b[i] - entry[2][w[i]];
    total += dr * dr + dg * dg + db * db;
  }
  return total;
}

void ErrorsOf(const Bc1Texels& t, const Bc1Endpoints* ends, int n, Bc1Mode mode, int* errors) {
  for (int i = 0; i < n; ++i) errors[i] = Error(t, ends[i], mode, nullptr);
}

}  // namespace

// Initialisers are positional and must follow the field order of Bc1Kernels.
const Bc1Kernels kBc1ScalarKernels = {Error,
                                      Neighbours,
                                      JointNeighbours,
                                      Moments,
                                      WeightMoments,
                                      Project,
                                      Bc1ErrorThenNeighbours<Error, Neighbours>,
                                      RoundedError,
                                      Bc1ScalarPairSteps,
                                      Bc1ScalarCube,
                                      Bc1ScalarMoves,
                                      Bc1ScalarTexelMoves,
                                      ErrorsOf};
