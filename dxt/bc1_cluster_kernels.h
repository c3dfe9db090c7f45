// The ordering search of the BC1 cluster fit (bc1_cluster_fit.h), in interchangeable
// implementations (scalar, SSE2, AVX2, AVX-512). All of them return exactly the same
// results: the same float operations in the same order on every lane, and the same
// rule for ties, so the encoder's output does not depend on which one runs.
//
// The texels of a block, n of them, are taken in their order along an axis. A
// four-colour partition (i, j, k), 0 <= i <= j <= k <= n, gives the first i texels
// weight 3, the next j - i weight 2, the next k - j weight 1 and the rest weight 0; a
// three-colour partition (i, j), 0 <= i <= j <= n, weights 2, 1 and 0. With the
// colours centred (each channel times n, minus the block's sum), the least-squares
// endpoints of a partition leave the error sum |x|^2 - |X|^2 * s^2 n / det, where X
// is the weighted sum of the centred colours and det the determinant of the normal
// equations (s = 3 or 2): the search keeps the partition of largest
// |X|^2 * (s^2 / det).
#pragma once

#include <cstdint>

#include "dxt/bc1_kernels.h"

// Pairs (j, k), 0 <= j <= k <= n, in order of j, then k: pair p of the n + 1 texel
// boundaries. For every i the pairs with j >= i are a suffix of the list. The kernels
// sum the prefixes of each pair once, prefix[j] + prefix[k], and add prefix[i] to that.
inline constexpr int kBc1ClusterMaxPairs = 153;  // n = 16
// Room past the last pair for whole registers of 16 lanes.
inline constexpr int kBc1ClusterPairRoom = kBc1ClusterMaxPairs + 16;

struct alignas(64) Bc1ClusterSums {
  // Centred prefix sums: prefix[c][i] is the sum of channel c over the first i texels,
  // each texel's value n * x minus the block's sum (so prefix[c][n] is 0); zero from
  // n + 1 on.
  float prefix[3][32];
  int count;  // n, 2..16
};

struct Bc1ClusterBest {
  float value;  // |X|^2 * s^2 / det of the best partition, 0 when none has det > 0
  int i;        // four-colour: i and pair p = (j, k); three-colour: pair p = (i, j)
  int p;
};

struct Bc1ClusterKernels {
  // The four-colour partition of largest value, the first in order of i, then p, among
  // equals; and the three-colour one, the first in order of p.
  void (*search)(const Bc1ClusterSums& s, Bc1ClusterBest* four, Bc1ClusterBest* three);
};

const Bc1ClusterKernels& Bc1ClusterKernelsFor(Bc1Kernel kernel);
// The implementation of the same kind as the fit's kernels (bc1_kernels.h).
const Bc1ClusterKernels& Bc1ClusterKernelsMatching(const Bc1Kernels& kernels);
