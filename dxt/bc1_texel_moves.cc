// texelMoves (bc1_kernels.h) for any processor: the reference the other kernels are
// held to, also the SSE2 table's.
#include "dxt/bc1_texel_moves.h"

#include <climits>

#include "dxt/bc1_kernel_impls.h"

int Bc1ScalarTexelMoves(const Bc1Texels& t, const Bc1Endpoints& e, const int16_t w[16], int bound,
                        Bc1Endpoints* out) {
  using namespace bc1texel;
  const int n = t.count;
  const int16_t* x[3] = {t.r, t.g, t.b};
  // The moves' costs at e, key = cost << 5 | slot (the costs stay below 2^18).
  int pal[3][4];
  for (int c = 0; c < 3; ++c) {
    const int a8 = Bc1Expand(e.c0[c], kBc1ChannelBits[c]);
    const int b8 = Bc1Expand(e.c1[c], kBc1ChannelBits[c]);
    for (int j = 0; j < 4; ++j) pal[c][j] = (j * a8 + (3 - j) * b8) / 3;
  }
  int key[32];
  for (int i = 0; i < n; ++i) {
    int d[4];
    for (int j = 0; j < 4; ++j) {
      d[j] = 0;
      for (int c = 0; c < 3; ++c) d[j] += (pal[c][j] - x[c][i]) * (pal[c][j] - x[c][i]);
    }
    const int wi = w[i];
    key[2 * i] = wi > 0 ? (d[wi - 1] - d[wi]) << 5 | (2 * i) : INT_MAX;
    key[2 * i + 1] = wi < 3 ? (d[wi + 1] - d[wi]) << 5 | (2 * i + 1) : INT_MAX;
  }
  for (int s = 2 * n; s < 32; ++s) key[s] = INT_MAX;
  int slot[kTaken];
  int taken = 0;
  for (; taken < kTaken; ++taken) {
    int least = INT_MAX;
    for (int s = 0; s < 32; ++s) least = key[s] < least ? key[s] : least;
    if (least == INT_MAX) break;
    slot[taken] = least & 31;
    key[least & 31] = INT_MAX;
  }
  if (taken == 0) return bound;
  // Each entry's count and channel sums under w, each lane's palette and error.
  int count[4] = {0, 0, 0, 0}, sum[3][4] = {}, squares[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    ++count[w[i]];
    for (int c = 0; c < 3; ++c) {
      sum[c][w[i]] += x[c][i];
      squares[c] += x[c][i] * x[c][i];
    }
  }
  int p[3][4][kLanes], base[3][kLanes];
  for (int c = 0; c < 3; ++c) {
    const int top = kBc1ChannelMax[c];
    for (int k = 0; k < kLanes; ++k) {
      const int a = e.c0[c] + k / 3 - 1, b = e.c1[c] + k % 3 - 1;
      const bool inside = a >= 0 && b >= 0 && a <= top && b <= top;
      const int a8 = Bc1Expand(inside ? a : 0, kBc1ChannelBits[c]);
      const int b8 = Bc1Expand(inside ? b : 0, kBc1ChannelBits[c]);
      int err = squares[c];
      for (int j = 0; j < 4; ++j) {
        p[c][j][k] = (j * a8 + (3 - j) * b8) / 3;
        err += count[j] * p[c][j][k] * p[c][j][k] - 2 * p[c][j][k] * sum[c][j];
      }
      base[c][k] = inside ? err : kOutside;
    }
  }
  // A move's change of each lane's error, (q - x)^2 - (f - x)^2 = (q - f)(q + f - 2x)
  // in each channel for the texel's entry f and its new entry q.
  int delta[kTaken][3][kLanes];
  int texel[kTaken];
  for (int m = 0; m < taken; ++m) {
    const int i = MovedTexel(slot[m]), from = w[i], to = MovedTo(slot[m], from);
    texel[m] = i;
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < kLanes; ++k) {
        const int f = p[c][from][k], q = p[c][to][k];
        delta[m][c][k] = (q - f) * (q + f - 2 * x[c][i]);
      }
    }
  }
  int best = bound, bestLane[3] = {4, 4, 4};
  const auto judge = [&](int m, int u) {
    int total = 0, lane[3];
    for (int c = 0; c < 3; ++c) {
      int least = INT_MAX;
      for (int k = 0; k < kLanes; ++k) {
        const int err = base[c][k] + delta[m][c][k] + (u < 0 ? 0 : delta[u][c][k]);
        if (err < least) {
          least = err;
          lane[c] = k;
        }
      }
      total += least;
    }
    if (total < best) {
      best = total;
      for (int c = 0; c < 3; ++c) bestLane[c] = lane[c];
    }
  };
  for (int m = 0; m < taken; ++m) judge(m, -1);
  for (int m = 0; m < taken; ++m) {
    for (int u = m + 1; u < taken; ++u) {
      if (texel[m] != texel[u]) judge(m, u);
    }
  }
  if (best < bound) LaneEndpoints(e, bestLane, out);
  return best;
}
