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

// The combinations the moves search (bc1_kernels.h, moves) tries, by index: the
// joint steps (one channel of both colours, all channels of one colour) and the 96
// combinations that won the most error when the whole cube was searched at the
// descent's first stall on photographs (bench/bc1_quality_bench, stalls from error
// 64). Those 96 hold 85% of the whole cube's gain there, truncating: 24 of them 61%,
// 48 of them 74%, 128 of them 89%.
inline constexpr int kMoveCount = 112;
inline constexpr short kMoves[kMoveCount] = {
    0,   1,   3,   4,   40,  81,  82,  84,  85,  91,  92,  93,  94,  101, 109, 111, 124, 172, 173,
    175, 181, 182, 184, 185, 200, 202, 204, 209, 211, 212, 243, 244, 246, 247, 253, 255, 256, 271,
    273, 274, 275, 276, 282, 284, 325, 327, 328, 334, 335, 336, 344, 346, 354, 357, 360, 362, 366,
    368, 371, 374, 375, 376, 382, 384, 393, 394, 400, 401, 403, 425, 452, 454, 455, 457, 473, 475,
    481, 482, 484, 485, 516, 517, 519, 526, 528, 529, 544, 546, 553, 555, 556, 565, 604, 609, 610,
    616, 617, 619, 634, 635, 636, 637, 643, 644, 645, 646, 647, 688, 724, 725, 727, 728,
};

struct MoveSet {
  bool has[kVariants * kVariants * kVariants];
};

constexpr MoveSet MakeMoveSet() {
  MoveSet s{};
  for (int m = 0; m < kMoveCount; ++m) s.has[kMoves[m]] = true;
  return s;
}

inline constexpr MoveSet kMoveSet = MakeMoveSet();

inline constexpr bool IsMove(int combination) {
  return kMoveSet.has[combination];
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
//
// allowed(combination) restricts the candidates (the moves search); a pair none of
// whose combinations is allowed is not bounded.
template <class Pairs, class Errors, class Allowed>
int Search(const int lb[3][kVariants], int bound, Pairs pairs, Errors errors, Allowed allowed,
           int* best) {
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
      bool any = false;
      for (int g = 0; g < kVariants; ++g) any = any || allowed(r * 81 + g * 9 + b);
      n += lb[0][r] < below && any;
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
      const bool better = allowed(combination) &&
                          (err[l] < bestError || (err[l] == bestError && bestCombination >= 0 &&
                                                  combination < bestCombination));
      bestError = better ? err[l] : bestError;
      bestCombination = better ? combination : bestCombination;
    }
  }
  *best = bestCombination;
  return bestError;
}

}  // namespace bc1cube
