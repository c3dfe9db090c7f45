// The triangle filter of one axis, reducing n0 samples to n (1 <= n <= n0), in
// integer form.
//
// Output j is centred at p = (j + 0.5) * f with f = n0 / n; source sample k takes
// part when |k + 0.5 - p| < f, with weight 1 - |k + 0.5 - p| / f. Scaled by
// 2*n0 / g, g = gcd(n0, n), every weight is the integer
//   (2*n0 - |n*(2k+1) - n0*(2j+1)|) / g,
// which rises by slope = 2n/g per step of k left of the centre (k < mid) and falls
// by slope right of it. So with the prefix sums P0(k) = sum of s(i) and
// P1(k) = sum of i*s(i) over i < k, the weighted sum
//   sum of weight(k) * s(k) over lo <= k < hi
//     = alpha*P0(lo) + beta*P0(mid) + gamma*P0(hi) + slope*(2*P1(mid) - P1(lo) - P1(hi))
// costs the same for every f. In unsigned 64-bit arithmetic it is exact modulo
// 2^64, so exact whenever the true value fits, whatever the size of the terms.
#pragma once

#include <cstdint>
#include <vector>

struct AxisWindow {
  int32_t lo;   // first source sample with a weight
  int32_t mid;  // first source sample right of the centre
  int32_t hi;   // one past the last source sample with a weight
  int64_t alpha;
  int64_t beta;
  int64_t gamma;
  int64_t weight_sum;  // of the scaled weights inside the picture
};

struct AxisFilter {
  std::vector<AxisWindow> windows;  // one per output sample
  int64_t slope;
  int64_t largest_weight_sum;
};

AxisFilter BuildAxisFilter(int32_t n0, int32_t n);

// Scaled weight of source sample k for output j (0 outside the window).
int64_t AxisWeight(int32_t n0, int32_t n, int32_t j, int32_t k);
