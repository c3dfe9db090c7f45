/*
 * Proposes up to two endpoint pairs for a block by ordering its texels along an axis and cutting
 * that order into clusters. Integer keys give the order, prefix sums along it go to the search
 * kernel, and the best cut for each mode is solved by least squares for its two endpoints. A mode
 * whose error does not beat the caller's bound is left out, so the result may be empty.
 */
#include "dxt/bc1_cluster_fit.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "dxt/bc1_cluster_kernels.h"
#include "dxt/bc1_cluster_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Pair p of the table's list as its two boundaries.
void PairBounds(const Bc1ClusterTable& table, int n, int p, int* j, int* k) {
  // Finds the last a with start[a] <= p; the remainder is the distance from j to k. If start[3] is
  // 12 and start[4] is 15, p = 13 gives j = 3 and k = 4.
  int a = 0;
  while (a < n && table.start[a + 1] <= p) ++a;
  *j = a;
  *k = a + (p - table.start[a]);
}

int Quantise(double v, int c) {
  // A least-squares endpoint can fall outside the channel's range, hence the clamp before
  // rounding.
  v = v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v);
  return static_cast<int>(v * kBc1ChannelMax[c] / 255.0 + 0.5);
}

}  // namespace

int Bc1ClusterStarts(const Bc1Texels& t, const float axis[3], int bound, const Bc1Kernels& kernels,
                     Bc1ClusterStart out[2]) {
  const int n = t.count;
  if (n < 2) return 0;
  // The order along the axis, in integers: ties keep the texels' own order.
  float m = 0.0f;
  for (int c = 0; c < 3; ++c) m = std::max(m, axis[c] < 0 ? -axis[c] : axis[c]);
  if (!(m > 0.0f)) return 0;
  int q[3];
  for (int c = 0; c < 3; ++c) {
    // The largest component becomes 1024 in magnitude: (0.5, -0.25, 0.1) gives 1024, -512 and 205.
    const float v = axis[c] / m * 1024.0f;
    q[c] = static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f);
  }
  // The lowest projection possible for channels of 0 to 255, negated, so keys never go negative.
  // The index in the low four bits makes keys distinct, and INT_MAX puts unused slots last.
  constexpr int kBias = 3 * 255 * 1024;
  int key[16];
  for (int i = 0; i < 16; ++i) {
    const int proj = t.r[i] * q[0] + t.g[i] * q[1] + t.b[i] * q[2];
    key[i] = i < n ? ((proj + kBias) << 4) | i : INT_MAX;
  }
  // Each texel's place is the number of keys below its own.
  int rank[16];
#if defined(__SSE2__)
  {
    __m128i keys[4], below[4];
    for (int h = 0; h < 4; ++h) {
      keys[h] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key) + h);
      below[h] = _mm_setzero_si128();
    }
    for (int k = 0; k < 16; ++k) {
      const __m128i other = _mm_set1_epi32(key[k]);
      // A true comparison is -1 in its lane, so subtracting it adds one.
      for (int h = 0; h < 4; ++h)
        below[h] = _mm_sub_epi32(below[h], _mm_cmpgt_epi32(keys[h], other));
    }
    for (int h = 0; h < 4; ++h) _mm_storeu_si128(reinterpret_cast<__m128i*>(rank) + h, below[h]);
  }
#else
  for (int i = 0; i < 16; ++i) {
    rank[i] = 0;
    for (int k = 0; k < 16; ++k) rank[i] += key[k] < key[i];
  }
#endif
  int order[16];
  for (int i = 0; i < n; ++i) order[rank[i]] = i;
  const int16_t* channel[3] = {t.r, t.g, t.b};
  int pre[3][17];
  for (int c = 0; c < 3; ++c) {
    pre[c][0] = 0;
    for (int i = 0; i < n; ++i) pre[c][i + 1] = pre[c][i] + channel[c][order[i]];
  }
  Bc1ClusterSums s;
  s.count = n;
  int64_t spread = 0;  // sum of |n x - total|^2
  for (int c = 0; c < 3; ++c) {
    const int total = pre[c][n];
    // Centred on the mean and scaled by n to stay whole: values 10 and 30 give 0, -20, 0.
    for (int i = 0; i <= n; ++i) s.prefix[c][i] = static_cast<float>(n * pre[c][i] - i * total);
    for (int i = 0; i < n; ++i) {
      const int64_t d = n * channel[c][i] - total;
      spread += d * d;
    }
    for (int i = n + 1; i < 32; ++i) s.prefix[c][i] = 0.0f;
  }
  Bc1ClusterBest four, three;
  Bc1ClusterKernelsMatching(kernels).search(s, &four, &three);
  const Bc1ClusterTable& table = Bc1ClusterTableFor(n);
  int made = 0;
  for (int mode = 0; mode < 2; ++mode) {
    const Bc1ClusterBest& best = mode == 0 ? four : three;
    if (best.p < 0) continue;
    // Dividing by n * n undoes the scaling of spread: 10 and 30 give 800 / 4 = 200.
    const double lsError = (static_cast<double>(spread) - static_cast<double>(n) * best.value) /
                           (static_cast<double>(n) * n);
    if (!(lsError < bound)) continue;
    // Counts and weighted sums of the partition, in integers, for its endpoints.
    int cut[3], aa, bb, ab, scale;
    int j, k;
    PairBounds(table, n, best.p, &j, &k);
    if (mode == 0) {
      cut[0] = best.i, cut[1] = j, cut[2] = k;
      // Squares and products of the weights 3, 2, 1, 0 over the four clusters. With n = 16 and
      // cuts 4, 8, 12, aa and bb are 56 and ab is 16.
      aa = 5 * best.i + 3 * j + k, bb = 9 * n - best.i - 3 * j - 5 * k, ab = 2 * (k - best.i);
      scale = 3;
    } else {
      cut[0] = j, cut[1] = k, cut[2] = -1;
      aa = 3 * j + k, bb = 4 * n - 3 * k - j, ab = k - j;
      scale = 2;
    }
    const double det = static_cast<double>(aa) * bb - static_cast<double>(ab) * ab;
    // Zero when all texels share one cluster, which cannot fix two endpoints.
    if (!(det > 0.0)) continue;
    Bc1ClusterStart& o = out[made++];
    o.mode = mode == 0 ? Bc1Mode::kFour : Bc1Mode::kThree;
    const double inv = scale / det;
    for (int c = 0; c < 3; ++c) {
      const int x = pre[c][cut[0]] + pre[c][cut[1]] + (cut[2] >= 0 ? pre[c][cut[2]] : 0);
      // The two weights of a texel add up to scale, so the second sum follows from the first.
      const double xd = x, yd = scale * pre[c][n] - x;
      o.ends.c0[c] = Quantise((xd * bb - yd * ab) * inv, c);
      o.ends.c1[c] = Quantise((yd * aa - xd * ab) * inv, c);
    }
  }
  return made;
}
