// The triangle filter of one axis, reducing n0 samples to n (1 <= n <= n0), in
// integer form.
//
// Output j is centred at p = (j + 0.5) * f with f = n0 / n; source sample k takes
// part when |k + 0.5 - p| < f, with weight 1 - |k + 0.5 - p| / f. Scaled by
// 2*n0 / g, g = gcd(n0, n), every weight is the integer
//   (2*n0 - |n*(2k+1) - n0*(2j+1)|) / g,
// that is cLeft + slope*k left of the centre (k < mid) and cRight - slope*k
// right of it, slope = 2n/g. So with the prefix sums P0(k) = sum of s(i) and
// P1(k) = sum of i*s(i) over i < k, the weighted sum over lo <= k < hi is
//   cLeft*(P0(mid) - P0(lo)) + slope*(P1(mid) - P1(lo))
//     + cRight*(P0(hi) - P0(mid)) - slope*(P1(hi) - P1(mid)),
// the same cost for every f. In unsigned 64-bit arithmetic it is exact modulo
// 2^64, so exact whenever the true value fits, whatever the size of the terms.
// Each source sample lies in at most two windows.
#pragma once

#include <cstdint>
#include <vector>

struct AxisWindow {
  int32_t lo;   // first source sample with a weight
  int32_t mid;  // first source sample right of the centre
  int32_t hi;   // one past the last source sample with a weight
  int64_t cLeft;
  int64_t cRight;
  int64_t weightSum;  // of the scaled weights inside the picture
};

struct AxisFilter {
  std::vector<AxisWindow> windows;  // one per output sample
  int64_t slope;
  int64_t largestWeightSum;
  int32_t widestWindow;  // most source samples with a weight
};

inline int64_t WindowWeight(const AxisWindow& w, int64_t slope, int32_t k) {
  return k < w.mid ? w.cLeft + slope * k : w.cRight - slope * k;
}

AxisFilter BuildAxisFilter(int32_t n0, int32_t n);
