// The search over every combination of -1, 0, +1 steps of the six endpoint channels
// (bc1_kernels.h, cube), shared by the kernels: they build the tables and evaluate
// combinations their own way; this drives the search by lower bounds, branch and
// bound, so that few combinations are evaluated whole.
#pragma once

#include <climits>

#include "dxt/bc1_color.h"

namespace bc1cube {

// Variant k of one channel moves colour 0 by k / 3 - 1 and colour 1 by k % 3 - 1;
// combination index kR * 81 + kG * 9 + kB.
inline constexpr int kVariants = 9;

inline Bc1Endpoints Moved(const Bc1Endpoints& e, int combination) {
  const int k[3] = {combination / 81, combination / 9 % 9, combination % 9};
  Bc1Endpoints n = e;
  for (int c = 0; c < 3; ++c) {
    n.c0[c] += k[c] / 3 - 1;
    n.c1[c] += k[c] % 3 - 1;
  }
  return n;
}

// Channel c's endpoint values at variant k, clamped to the range; false where the
// variant leaves it.
inline bool Variant(const Bc1Endpoints& e, int c, int k, int* a, int* b) {
  const int top = kBc1ChannelMax[c];
  const int x = e.c0[c] + k / 3 - 1, y = e.c1[c] + k % 3 - 1;
  *a = x < 0 ? 0 : (x > top ? top : x);
  *b = y < 0 ? 0 : (y > top ? top : y);
  return x == *a && y == *b;
}

// Bound of a variant that leaves the range: above any bound, and three of them
// still fit an int.
inline constexpr int kOutside = 1 << 26;

inline bool VariantInside(const Bc1Endpoints& e, int c, int k) {
  int a, b;
  return Variant(e, c, k, &a, &b);
}

// The lowest error below bound over the combinations, the lowest index on ties, with
// its index in *best; bound and *best = -1 where none is below. bound is at most
// 65535.
//
// lb[c][k] bounds from below the part of any combination's error owed to channel c
// at variant k: the sum over texels of the nearest distance in that channel alone
// (kOutside where the variant leaves the range). pairs(kB, kR, n, out) writes, for
// the n pairs (kB[j], kR[j]), a lower bound of the error owed to blue and red
// together (the sum of the texels' nearest distances over the two channels);
// errors(kB, kR, kG, n, out) the errors of the n combinations (kR, kG[i], kB), or any
// value at least bound where an error is. The bounds only decide which combinations
// are evaluated; each stage is done for all its candidates at once, which keeps the
// branches few. Blue and red paired, green last, evaluate the fewest combinations on
// photographs.
template <class Pairs, class Errors>
int Search(const int lb[3][kVariants], int bound, Pairs pairs, Errors errors, int* best) {
  // Green's variants by ascending bound (the lower index first on ties).
  int order[kVariants];
  for (int k = 0; k < kVariants; ++k) {
    int rank = 0;
    for (int j = 0; j < kVariants; ++j) {
      rank += lb[1][j] < lb[1][k] || (lb[1][j] == lb[1][k] && j < k);
    }
    order[rank] = k;
  }
  int greenBound[kVariants];
  for (int l = 0; l < kVariants; ++l) greenBound[l] = lb[1][order[l]];
  const int minG = greenBound[0];
  int kB[kVariants * kVariants], kR[kVariants * kVariants];
  int n = 0;
  for (int b = 0; b < kVariants; ++b) {
    const int below = bound - minG - lb[2][b];
    for (int r = 0; r < kVariants; ++r) {
      kB[n] = b;
      kR[n] = r;
      n += lb[0][r] < below;
    }
  }
  int bestError = bound, bestCombination = -1;
  if (n == 0) {
    *best = -1;
    return bound;
  }
  int pairBound[kVariants * kVariants];
  pairs(kB, kR, n, pairBound);
  for (int j = 0; j < n; ++j) {
    int m = 0;
    for (int l = 0; l < kVariants; ++l) m += pairBound[j] + greenBound[l] < bound;
    if (m == 0) continue;
    int err[kVariants];
    errors(kB[j], kR[j], order, m, err);
    for (int l = 0; l < m; ++l) {
      const int combination = kR[j] * 81 + order[l] * 9 + kB[j];
      const bool better = err[l] < bestError || (err[l] == bestError && bestCombination >= 0 &&
                                                 combination < bestCombination);
      bestError = better ? err[l] : bestError;
      bestCombination = better ? combination : bestCombination;
    }
  }
  *best = bestCombination;
  return bestError;
}

}  // namespace bc1cube
