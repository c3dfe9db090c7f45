/*
 * Reduces an image to one smaller size in exact integers, one channel after another. Samples are
 * first weighted across each row into rowSums, which still has the source's height; those sums are
 * then weighted down each column and divided once. Both passes take their sample range from Window
 * and their weights from Weight.
 */
#include "dxt/mip_reference.h"

#include <algorithm>

namespace {

// The integer weight of source sample k for output j (0 outside the window).
int64_t Weight(int64_t n0, int64_t n, int64_t j, int64_t k) {
  // Positions are scaled by 2n to stay whole. Reducing 4 samples to 2, output 0 weighs samples 0
  // to 3 as 6, 6, 2 and 0.
  const int64_t d = n * (2 * k + 1) - n0 * (2 * j + 1);
  return std::max<int64_t>(0, 2 * n0 - (d < 0 ? -d : d));
}

// Source samples [lo, hi) that can weigh on output j: a little wider than the
// window, the weight itself says which take part.
struct Span {
  int32_t lo, hi;
};
Span Window(int64_t n0, int64_t n, int64_t j) {
  const int64_t lo = std::max<int64_t>(0, n0 * (2 * j - 1) / (2 * n) - 1);
  const int64_t hi = std::min<int64_t>(n0, n0 * (2 * j + 3) / (2 * n) + 2);
  return {static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
}

}  // namespace

std::vector<uint8_t> ReferenceMipLevel(const MipSource& source, int32_t width, int32_t height) {
  const int64_t w0 = source.width, h0 = source.height;
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  std::vector<int64_t> rowSums(static_cast<size_t>(width) * h0);
  std::vector<int64_t> colWeights(width);
  for (int c = 0; c < 3; ++c) {
    std::fill(rowSums.begin(), rowSums.end(), 0);
    std::fill(colWeights.begin(), colWeights.end(), 0);
    for (int32_t x = 0; x < width; ++x) {
      const Span span = Window(w0, width, x);
      for (int32_t k = span.lo; k < span.hi; ++k) {
        const int64_t w = Weight(w0, width, x, k);
        if (w == 0) continue;
        colWeights[x] += w;
        for (int64_t y = 0; y < h0; ++y) {
          rowSums[static_cast<size_t>(y * width + x)] +=
              w * source.pixels[y * source.pitch + int64_t{k} * source.planes + c];
        }
      }
    }
    for (int32_t y = 0; y < height; ++y) {
      const Span span = Window(h0, height, y);
      for (int32_t x = 0; x < width; ++x) {
        // 64 bits are too few: for 65536 x 65536 reduced to one pixel, the weights alone multiply
        // to over 2^64.
        __int128 num = 0, weights = 0;
        for (int32_t k = span.lo; k < span.hi; ++k) {
          const int64_t w = Weight(h0, height, y, k);
          num += static_cast<__int128>(w) * rowSums[static_cast<size_t>(int64_t{k} * width + x)];
          weights += w;
        }
        // Only weights inside the picture were added, so a flat image stays flat at its borders.
        const __int128 den = weights * colWeights[x];
        out[(static_cast<size_t>(y) * width + x) * 3 + c] =
            static_cast<uint8_t>((2 * num + den) / (2 * den));
      }
    }
  }
  return out;
}
