#include "dxt/bc1_fit.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dxt/bc1_eval.h"

namespace {

// Rounds of the alternation, steepest-descent passes of the endpoint perturbation,
// and the four-colour error up to which three-colour mode is not tried.
struct Tuning {
  int rounds = 2;
  int perturbPasses = 2;
  int perturbMin = 0;
  int threeMin = 0;
};

// BC1_TUNE_FROM_ENV builds read the knobs from the environment for measurements.
const Tuning& Tune() {
  static const Tuning t = [] {
    Tuning x;
#ifdef BC1_TUNE_FROM_ENV
    if (const char* e = std::getenv("BC1_ROUNDS")) x.rounds = std::atoi(e);
    if (const char* e = std::getenv("BC1_PASSES")) x.perturbPasses = std::atoi(e);
    if (const char* e = std::getenv("BC1_PMIN")) x.perturbMin = std::atoi(e);
    if (const char* e = std::getenv("BC1_3MIN")) x.threeMin = std::atoi(e);
#endif
    return x;
  }();
  return t;
}

int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

float Abs(float v) {
  return v < 0.0f ? -v : v;
}

// Direction of largest spread of the block's colours: power iteration on the
// covariance, accumulated exactly in integers.
void PrincipalAxis(const Bc1Texels& t, int s[3], float axis[3]) {
  const int n = t.count;
  s[0] = s[1] = s[2] = 0;
  int p[6] = {0, 0, 0, 0, 0, 0};  // rr rg rb gg gb bb
  for (int i = 0; i < n; ++i) {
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
  const float cov[6] = {
      static_cast<float>(n * p[0] - s[0] * s[0]), static_cast<float>(n * p[1] - s[0] * s[1]),
      static_cast<float>(n * p[2] - s[0] * s[2]), static_cast<float>(n * p[3] - s[1] * s[1]),
      static_cast<float>(n * p[4] - s[1] * s[2]), static_cast<float>(n * p[5] - s[2] * s[2])};
  float v[3];
  if (cov[0] >= cov[3] && cov[0] >= cov[5]) {
    v[0] = cov[0], v[1] = cov[1], v[2] = cov[2];
  } else if (cov[3] >= cov[5]) {
    v[0] = cov[1], v[1] = cov[3], v[2] = cov[4];
  } else {
    v[0] = cov[2], v[1] = cov[4], v[2] = cov[5];
  }
  for (int it = 0; it < 6; ++it) {
    const float x = cov[0] * v[0] + cov[1] * v[1] + cov[2] * v[2];
    const float y = cov[1] * v[0] + cov[3] * v[1] + cov[4] * v[2];
    const float z = cov[2] * v[0] + cov[4] * v[1] + cov[5] * v[2];
    float m = Abs(x);
    if (Abs(y) > m) m = Abs(y);
    if (Abs(z) > m) m = Abs(z);
    if (!(m > 0.0f)) break;
    const float inv = 1.0f / m;
    v[0] = x * inv, v[1] = y * inv, v[2] = z * inv;
  }
  for (int c = 0; c < 3; ++c) axis[c] = v[c];
}

// Indices from each texel's position along the axis, colour 0 at the upper end.
void IndicesFromAxis(const Bc1Texels& t, const float axis[3], Bc1Mode mode, uint8_t idx[16]) {
  float proj[16];
  float lo = 0.0f, hi = 0.0f;
  for (int i = 0; i < t.count; ++i) {
    proj[i] = t.r[i] * axis[0] + t.g[i] * axis[1] + t.b[i] * axis[2];
    if (i == 0 || proj[i] < lo) lo = proj[i];
    if (i == 0 || proj[i] > hi) hi = proj[i];
  }
  static constexpr uint8_t kFourByStep[4] = {1, 3, 2, 0};
  static constexpr uint8_t kThreeByStep[3] = {1, 2, 0};
  const int steps = mode == Bc1Mode::kFour ? 3 : 2;
  const float scale = hi > lo ? steps / (hi - lo) : 0.0f;
  for (int i = 0; i < t.count; ++i) {
    const int s = Clamp(static_cast<int>((proj[i] - lo) * scale + 0.5f), 0, steps);
    idx[i] = mode == Bc1Mode::kFour ? kFourByStep[s] : kThreeByStep[s];
  }
}

// Least-squares endpoints for fixed indices, rounded to 5:6:5. Colour 0's share of
// entry k is w[k] / d (four-colour mode: 3, 0, 2, 1 thirds; three-colour mode: 2, 0, 1
// halves), which keeps the normal equations in integers.
Bc1Endpoints LeastSquaresEndpoints(const Bc1Texels& t, const int sum[3], const uint8_t idx[16],
                                   Bc1Mode mode) {
  static constexpr int kShare4[4] = {3, 0, 2, 1};
  static constexpr int kShare3[4] = {2, 0, 1, 0};
  const int* share = mode == Bc1Mode::kFour ? kShare4 : kShare3;
  const int d = mode == Bc1Mode::kFour ? 3 : 2;
  int aa = 0, ab = 0, bb = 0, ax[3] = {0, 0, 0};
  for (int i = 0; i < t.count; ++i) {
    const int w = share[idx[i]];
    aa += w * w;
    ab += w * (d - w);
    bb += (d - w) * (d - w);
    ax[0] += w * t.r[i];
    ax[1] += w * t.g[i];
    ax[2] += w * t.b[i];
  }
  const int det = aa * bb - ab * ab;
  const float scale = det ? static_cast<float>(d) / static_cast<float>(det) : 0.0f;
  const float mean = 1.0f / static_cast<float>(t.count);
  Bc1Endpoints ends;
  for (int c = 0; c < 3; ++c) {
    const int bx = d * sum[c] - ax[c];
    float a, b;
    if (det) {
      a = static_cast<float>(ax[c] * bb - bx * ab) * scale;
      b = static_cast<float>(bx * aa - ax[c] * ab) * scale;
    } else {
      a = b = static_cast<float>(sum[c]) * mean;
    }
    const float toQ = kBc1ChannelMax[c] / 255.0f;
    a = a < 0.0f ? 0.0f : (a > 255.0f ? 255.0f : a);
    b = b < 0.0f ? 0.0f : (b > 255.0f ? 255.0f : b);
    ends.c0[c] = static_cast<int>(a * toQ + 0.5f);
    ends.c1[c] = static_cast<int>(b * toQ + 0.5f);
  }
  return ends;
}

// Alternates endpoint optimisation for fixed indices with exact index assignment,
// starting from idx; each step can only lower the error.
Bc1Fit Alternate(const Bc1Texels& t, const int sum[3], Bc1Mode mode, uint8_t idx[16]) {
  Bc1Fit fit{};
  fit.mode = mode;
  fit.error = INT_MAX;
  for (int round = 0; round < Tune().rounds; ++round) {
    const Bc1Endpoints ends = LeastSquaresEndpoints(t, sum, idx, mode);
    uint8_t next[16];
    const int err = EvaluateBc1(t, ends, mode, next);
    if (err >= fit.error) break;
    fit.ends = ends;
    fit.error = err;
    std::memcpy(fit.idx, next, sizeof next);
    std::memcpy(idx, next, sizeof next);
  }
  return fit;
}

// Steps single endpoint channels by one and keeps every step that lowers the exact
// error, indices chosen anew each time: this leaves the local minimum the
// alternation stops in.
void Perturb(const Bc1Texels& t, Bc1Fit* fit) {
  bool changed = false;
  for (int pass = 0; pass < Tune().perturbPasses; ++pass) {
    Bc1Endpoints cand[12];
    int n = 0;
    for (int end = 0; end < 2; ++end) {
      for (int c = 0; c < 3; ++c) {
        for (int step = -1; step <= 1; step += 2) {
          Bc1Endpoints ends = fit->ends;
          int* q = end ? ends.c1 : ends.c0;
          q[c] += step;
          if (q[c] < 0 || q[c] > kBc1ChannelMax[c]) continue;
          cand[n++] = ends;
        }
      }
    }
    int errors[12];
    EvaluateBc1Many(t, cand, n, fit->mode, errors);
    int best = -1;
    for (int j = 0; j < n; ++j) {
      if (errors[j] < fit->error) {
        fit->error = errors[j];
        best = j;
      }
    }
    if (best < 0) break;
    fit->ends = cand[best];
    changed = true;
  }
  if (changed) EvaluateBc1(t, fit->ends, fit->mode, fit->idx);
}

Bc1Fit FitMode(const Bc1Texels& t, const int sum[3], const float axis[3], Bc1Mode mode) {
  uint8_t idx[16];
  IndicesFromAxis(t, axis, mode, idx);
  Bc1Fit fit = Alternate(t, sum, mode, idx);
  if (fit.error > Tune().perturbMin) Perturb(t, &fit);
  return fit;
}

}  // namespace

Bc1Fit FitBc1(const Bc1Texels& t) {
  float axis[3];
  int sum[3];
  PrincipalAxis(t, sum, axis);
  const Bc1Fit four = FitMode(t, sum, axis, Bc1Mode::kFour);
  if (four.error <= Tune().threeMin) return four;
  const Bc1Fit three = FitMode(t, sum, axis, Bc1Mode::kThree);
  return three.error < four.error ? three : four;
}
