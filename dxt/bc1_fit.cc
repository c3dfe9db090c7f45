#include "dxt/bc1_fit.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dxt/bc1_eval.h"

namespace {

// Share of colour 0 in each palette entry.
constexpr float kWeight4[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
constexpr float kWeight3[4] = {1.0f, 0.0f, 0.5f, 0.0f};

constexpr int kMaxRounds = 3;

void PrincipalAxis(const Bc1Texels& t, float mean[3], float axis[3]) {
  const int n = t.count;
  int sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    sum[0] += t.r[i];
    sum[1] += t.g[i];
    sum[2] += t.b[i];
  }
  for (int c = 0; c < 3; ++c) mean[c] = static_cast<float>(sum[c]) / static_cast<float>(n);
  float cov[6] = {0, 0, 0, 0, 0, 0};  // rr rg rb gg gb bb
  for (int i = 0; i < n; ++i) {
    const float r = t.r[i] - mean[0];
    const float g = t.g[i] - mean[1];
    const float b = t.b[i] - mean[2];
    cov[0] += r * r;
    cov[1] += r * g;
    cov[2] += r * b;
    cov[3] += g * g;
    cov[4] += g * b;
    cov[5] += b * b;
  }
  // Power iteration from the row of the widest channel.
  float v[3];
  if (cov[0] >= cov[3] && cov[0] >= cov[5]) {
    v[0] = cov[0], v[1] = cov[1], v[2] = cov[2];
  } else if (cov[3] >= cov[5]) {
    v[0] = cov[1], v[1] = cov[3], v[2] = cov[4];
  } else {
    v[0] = cov[2], v[1] = cov[4], v[2] = cov[5];
  }
  for (int it = 0; it < 8; ++it) {
    const float x = cov[0] * v[0] + cov[1] * v[1] + cov[2] * v[2];
    const float y = cov[1] * v[0] + cov[3] * v[1] + cov[4] * v[2];
    const float z = cov[2] * v[0] + cov[4] * v[1] + cov[5] * v[2];
    const float m = std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z)));
    if (!(m > 0.0f)) break;
    v[0] = x / m, v[1] = y / m, v[2] = z / m;
  }
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len > 0.0f) {
    for (int c = 0; c < 3; ++c) axis[c] = v[c] / len;
  } else {
    for (int c = 0; c < 3; ++c) axis[c] = 0.57735027f;
  }
}

// Indices from each texel's position along the axis, colour 0 at the upper end.
void IndicesFromAxis(const Bc1Texels& t, const float mean[3], const float axis[3], Bc1Mode mode,
                     uint8_t idx[16]) {
  float proj[16];
  float lo = 0.0f, hi = 0.0f;
  for (int i = 0; i < t.count; ++i) {
    proj[i] =
        (t.r[i] - mean[0]) * axis[0] + (t.g[i] - mean[1]) * axis[1] + (t.b[i] - mean[2]) * axis[2];
    if (i == 0 || proj[i] < lo) lo = proj[i];
    if (i == 0 || proj[i] > hi) hi = proj[i];
  }
  const float range = hi - lo;
  static constexpr uint8_t kFourByStep[4] = {1, 3, 2, 0};
  static constexpr uint8_t kThreeByStep[3] = {1, 2, 0};
  const int steps = mode == Bc1Mode::kFour ? 3 : 2;
  for (int i = 0; i < t.count; ++i) {
    const float f = range > 0.0f ? (proj[i] - lo) / range : 0.0f;
    int s = static_cast<int>(f * steps + 0.5f);
    s = s < 0 ? 0 : (s > steps ? steps : s);
    idx[i] = mode == Bc1Mode::kFour ? kFourByStep[s] : kThreeByStep[s];
  }
}

int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// For fixed indices the error splits into one term per channel; each channel's
// endpoint pair is searched around the least-squares solution with the decoder's
// exact palette arithmetic.
Bc1Endpoints OptimiseEndpoints(const Bc1Texels& t, const uint8_t idx[16], Bc1Mode mode) {
  const float* weight = mode == Bc1Mode::kFour ? kWeight4 : kWeight3;
  int count[4] = {0, 0, 0, 0};
  int sum[3][4] = {};
  for (int i = 0; i < t.count; ++i) {
    const int k = idx[i];
    ++count[k];
    sum[0][k] += t.r[i];
    sum[1][k] += t.g[i];
    sum[2][k] += t.b[i];
  }
  float aa = 0.0f, ab = 0.0f, bb = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const float w = weight[k];
    aa += count[k] * w * w;
    ab += count[k] * w * (1.0f - w);
    bb += count[k] * (1.0f - w) * (1.0f - w);
  }
  const float det = aa * bb - ab * ab;
  Bc1Endpoints ends{};
  for (int c = 0; c < 3; ++c) {
    float ax = 0.0f, bx = 0.0f, total = 0.0f;
    for (int k = 0; k < 4; ++k) {
      ax += weight[k] * sum[c][k];
      bx += (1.0f - weight[k]) * sum[c][k];
      total += sum[c][k];
    }
    float a, b;
    if (det > 1e-3f) {
      a = (ax * bb - bx * ab) / det;
      b = (bx * aa - ax * ab) / det;
    } else {
      a = b = total / static_cast<float>(t.count);
    }
    const int bits = kBc1ChannelBits[c];
    const int maxQ = kBc1ChannelMax[c];
    const int baseA = static_cast<int>(std::floor(a * maxQ / 255.0f));
    const int baseB = static_cast<int>(std::floor(b * maxQ / 255.0f));
    long long bestErr = LLONG_MAX;
    for (int qa = Clamp(baseA - 1, 0, maxQ); qa <= Clamp(baseA + 2, 0, maxQ); ++qa) {
      const int a8 = Bc1Expand(qa, bits);
      for (int qb = Clamp(baseB - 1, 0, maxQ); qb <= Clamp(baseB + 2, 0, maxQ); ++qb) {
        const int b8 = Bc1Expand(qb, bits);
        long long err = 0;
        for (int k = 0; k < 4; ++k) {
          if (!count[k]) continue;
          const int p = Bc1PaletteEntry(a8, b8, mode, k);
          err += static_cast<long long>(count[k]) * p * p - 2LL * p * sum[c][k];
        }
        if (err < bestErr) {
          bestErr = err;
          ends.c0[c] = qa;
          ends.c1[c] = qb;
        }
      }
    }
  }
  return ends;
}

}  // namespace

Bc1Fit FitBc1(const Bc1Texels& t) {
  float mean[3], axis[3];
  PrincipalAxis(t, mean, axis);
  Bc1Fit best{};
  best.error = INT_MAX;
  for (Bc1Mode mode : {Bc1Mode::kFour, Bc1Mode::kThree}) {
    uint8_t idx[16];
    IndicesFromAxis(t, mean, axis, mode, idx);
    int modeBest = INT_MAX;
    for (int round = 0; round < kMaxRounds; ++round) {
      const Bc1Endpoints ends = OptimiseEndpoints(t, idx, mode);
      uint8_t next[16];
      const int err = EvaluateBc1(t, ends, mode, next);
      if (err >= modeBest) break;
      modeBest = err;
      std::memcpy(idx, next, sizeof idx);
      if (err < best.error) {
        best.ends = ends;
        best.mode = mode;
        best.error = err;
        std::memcpy(best.idx, next, sizeof next);
      }
    }
  }
  return best;
}
