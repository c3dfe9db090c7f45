/*
 * Scores the cuts of an ordered block with scalar float loops and hands out the search of a
 * requested kind. The tables are built on first use and only read afterwards, and they hold each
 * cut's factor, so that a search needs no division. Search first sums the centred prefixes of
 * boundary pairs, then adds a third prefix for four-colour cuts or zero for three-colour ones, and
 * weighs the squared length by the factor. The vector searches read the same tables through
 * Bc1ClusterTableFor.
 */
#include "dxt/bc1_cluster_kernels.h"

#include <vector>

#include "dxt/bc1_cluster_kernel_impls.h"
#include "dxt/bc1_cluster_tables.h"

namespace {

struct Tables {
  Bc1ClusterTable table[17];
  std::vector<float> four[17];
  std::vector<float> three[17];

  Tables() {
    for (int n = 2; n <= 16; ++n) {
      Bc1ClusterTable& t = table[n];
      t.pairs = (n + 1) * (n + 2) / 2;
      int p = 0;
      for (int i = 0; i <= n; ++i) {
        t.start[i] = p;
        p += n - i + 1;
      }
      std::vector<float>& f = four[n];
      for (int i = 0; i <= n; ++i) {
        t.offset[i] = static_cast<int>(f.size());
        for (int j = i; j <= n; ++j) {
          for (int k = j; k <= n; ++k) {
            // Over the texels' weights w, a sums w^2, b sums (3 - w)^2 and c sums w * (3 - w), so
            // det is 0 only when all texels share one weight. For n = 2 and (0, 1, 2): a = 5, b =
            // 5, c = 4, det = 9, factor 1.
            const int a = 5 * i + 3 * j + k, b = 9 * n - i - 3 * j - 5 * k, c = 2 * (k - i);
            const int det = a * b - c * c;
            f.push_back(det > 0 ? 9.0f / static_cast<float>(det) : 0.0f);
          }
        }
        while (f.size() % 16) f.push_back(0.0f);
      }
      std::vector<float>& h = three[n];
      for (int i = 0; i <= n; ++i) {
        for (int j = i; j <= n; ++j) {
          const int a = 3 * i + j, b = 4 * n - 3 * j - i, c = j - i;
          const int det = a * b - c * c;
          h.push_back(det > 0 ? 4.0f / static_cast<float>(det) : 0.0f);
        }
      }
      h.resize(kBc1ClusterPairRoom, 0.0f);
      // Taken only now that both vectors have their final size, since growing them could move the
      // data. A copied Tables would still point into the original's vectors.
      t.four = f.data();
      t.three = h.data();
    }
  }
};

const Tables& AllTables() {
  static const Tables tables;
  return tables;
}

// |X|^2 with X = (r, g, b) + pair p, summed in channel order.
inline float Square(const float pair[3][kBc1ClusterPairRoom], float r, float g, float b, int p) {
  const float x = r + pair[0][p], y = g + pair[1][p], z = b + pair[2][p];
  return x * x + y * y + z * z;
}

void Search(const Bc1ClusterSums& s, Bc1ClusterBest* four, Bc1ClusterBest* three) {
  float pair[3][kBc1ClusterPairRoom];
  for (int c = 0; c < 3; ++c) {
    int p = 0;
    for (int j = 0; j <= s.count; ++j) {
      for (int k = j; k <= s.count; ++k) pair[c][p++] = s.prefix[c][j] + s.prefix[c][k];
    }
  }
  const Bc1ClusterTable& t = Bc1ClusterTableFor(s.count);
  const int n = s.count;
  Bc1ClusterBest best = {0.0f, -1, -1};
  for (int i = 0; i <= n; ++i) {
    const float* f = t.four + t.offset[i];
    // prefix[i] + prefix[j] + prefix[k] counts the first i texels three times, the next run twice
    // and the third once, which are the weights 3, 2 and 1.
    const float r = s.prefix[0][i], g = s.prefix[1][i], b = s.prefix[2][i];
    for (int p = t.start[i]; p < t.pairs; ++p) {
      const float v = Square(pair, r, g, b, p) * f[p - t.start[i]];
      // Strictly greater, so the first of equal cuts stays, and the -1 indices remain when no
      // value exceeds 0.
      if (v > best.value) best = {v, i, p};
    }
  }
  *four = best;
  best = {0.0f, -1, -1};
  for (int p = 0; p < t.pairs; ++p) {
    const float v = Square(pair, 0.0f, 0.0f, 0.0f, p) * t.three[p];
    if (v > best.value) best = {v, 0, p};
  }
  *three = best;
}

}  // namespace

const Bc1ClusterTable& Bc1ClusterTableFor(int n) {
  return AllTables().table[n];
}

const Bc1ClusterKernels kBc1ClusterScalarKernels = {Search};

const Bc1ClusterKernels& Bc1ClusterKernelsFor(Bc1Kernel kernel) {
  switch (kernel) {
#ifdef BC1_HAVE_X86_KERNELS
    case Bc1Kernel::kSse2:
      return kBc1ClusterSse2Kernels;
    case Bc1Kernel::kAvx2:
      return kBc1ClusterAvx2Kernels;
    case Bc1Kernel::kAvx512:
      return kBc1ClusterAvx512Kernels;
#endif
    default:
      return kBc1ClusterScalarKernels;
  }
}

const Bc1ClusterKernels& Bc1ClusterKernelsMatching(const Bc1Kernels& kernels) {
  for (Bc1Kernel kind : {Bc1Kernel::kSse2, Bc1Kernel::kAvx2, Bc1Kernel::kAvx512}) {
    // Matched by address: a copy of a kernel table equals no kind and gets the scalar search.
    if (Bc1KernelAvailable(kind) && &Bc1KernelsFor(kind) == &kernels) {
      return Bc1ClusterKernelsFor(kind);
    }
  }
  return kBc1ClusterScalarKernels;
}
