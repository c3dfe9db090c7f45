// The cube search and the moves search of bc1_kernels.h in plain integers: the
// reference the SIMD kernels are held to.
#include <climits>

#include "dxt/bc1_cube_search.h"
#include "dxt/bc1_kernel_impls.h"

namespace {

// d[c][k][w][i]: texel i's squared distance in channel c to the entry of weight w
// with channel c at variant k; zero for texels past the count, and larger than any
// distance for the weight three-colour mode lacks.
struct Tables {
  int d[3][bc1cube::kVariants][4][16];
  int lb[3][bc1cube::kVariants];
};

void Build(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, Tables* tables) {
  const int16_t* x[3] = {t.r, t.g, t.b};
  for (int c = 0; c < 3; ++c) {
    const int bits = kBc1ChannelBits[c];
    for (int k = 0; k < bc1cube::kVariants; ++k) {
      int a, b;
      const bool inside = bc1cube::Variant(e, c, k, &a, &b);
      const int a8 = Bc1Expand(a, bits), b8 = Bc1Expand(b, bits);
      int lb = 0;
      for (int i = 0; i < 16; ++i) {
        int nearest = INT_MAX;
        for (int w = 0; w < 4; ++w) {
          int entry;
          if (mode == Bc1Mode::kFour) {
            entry = (w * a8 + (3 - w) * b8) / 3;
          } else {
            entry = w < 3 ? (w * a8 + (2 - w) * b8) / 2 : -1024;
          }
          const int dx = x[c][i] - entry;
          const int d = i < t.count ? dx * dx : 0;
          tables->d[c][k][w][i] = d;
          nearest = d < nearest ? d : nearest;
        }
        lb += nearest;
      }
      tables->lb[c][k] = inside ? lb : bc1cube::kOutside;
    }
  }
}

int NearestSum(const Bc1Texels& t, const int* const d[][4], int channels) {
  int total = 0;
  for (int i = 0; i < t.count; ++i) {
    int nearest = INT_MAX;
    for (int w = 0; w < 4; ++w) {
      int sum = 0;
      for (int c = 0; c < channels; ++c) sum += d[c][w][i];
      nearest = sum < nearest ? sum : nearest;
    }
    total += nearest;
  }
  return total;
}

// The search over the combinations allowed admits.
template <class Allowed>
int Restricted(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
               Bc1Endpoints* out, Allowed allowed) {
  Tables tables;
  Build(t, e, mode, &tables);
  auto rows = [&](int c, int k, const int* row[4]) {
    for (int w = 0; w < 4; ++w) row[w] = tables.d[c][k][w];
  };
  int best;
  const int error = bc1cube::Search(
      tables.lb, bound,
      [&](const int* kB, const int* kR, int n, int* out) {
        for (int j = 0; j < n; ++j) {
          const int* d[2][4];
          rows(2, kB[j], d[0]);
          rows(0, kR[j], d[1]);
          out[j] = NearestSum(t, d, 2);
        }
      },
      [&](int kB, int kR, const int* kG, int n, int* out) {
        for (int i = 0; i < n; ++i) {
          const int* d[3][4];
          rows(2, kB, d[0]);
          rows(0, kR, d[1]);
          rows(1, kG[i], d[2]);
          out[i] = NearestSum(t, d, 3);
        }
      },
      allowed, &best);
  *out = best < 0 ? e : bc1cube::Moved(e, best);
  return error;
}

}  // namespace

int Bc1ScalarCube(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                  Bc1Endpoints* out) {
  return Restricted(t, e, mode, bound, out, [](int) { return true; });
}

int Bc1ScalarMoves(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                   Bc1Endpoints* out) {
  return Restricted(t, e, mode, bound, out, bc1cube::IsMove);
}
