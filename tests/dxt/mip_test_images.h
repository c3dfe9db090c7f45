// Test pictures for the mip chain and the compressor, and a plain double-precision
// evaluation of the triangle reduction to hold the results against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

struct TestImage {
  int32_t width;
  int32_t height;
  int32_t pitch;
  int32_t planes;
  std::vector<uint8_t> bytes;

  const uint8_t* Pixel(int32_t x, int32_t y) const {
    return bytes.data() + static_cast<int64_t>(y) * pitch + static_cast<int64_t>(x) * planes;
  }
  uint8_t* Pixel(int32_t x, int32_t y) {
    return bytes.data() + static_cast<int64_t>(y) * pitch + static_cast<int64_t>(x) * planes;
  }
};

// Noise over smooth gradients, with the row padding filled with noise too.
inline TestImage MakeTestImage(int32_t width, int32_t height, uint32_t seed, int32_t planes = 3,
                               int32_t padding = 0) {
  TestImage image{width, height, width * planes + padding, planes, {}};
  image.bytes.resize(static_cast<size_t>(image.pitch) * height);
  std::mt19937 random(seed);
  for (uint8_t& b : image.bytes) b = static_cast<uint8_t>(random());
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* px = image.Pixel(x, y);
      const int noise = static_cast<int>(random() % 64) - 32;
      px[0] = static_cast<uint8_t>(std::clamp(x * 255 / std::max(width, 1) + noise, 0, 255));
      px[1] = static_cast<uint8_t>(std::clamp(y * 255 / std::max(height, 1) - noise, 0, 255));
      px[2] = static_cast<uint8_t>(random());
    }
  }
  return image;
}

inline TestImage MakeSolidImage(int32_t width, int32_t height, uint8_t b0, uint8_t b1, uint8_t b2) {
  TestImage image{width, height, width * 3, 3, {}};
  image.bytes.resize(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < image.bytes.size(); i += 3) {
    image.bytes[i] = b0;
    image.bytes[i + 1] = b1;
    image.bytes[i + 2] = b2;
  }
  return image;
}

// One axis of the reduction as written: output j centred at p = (j + 0.5) * f,
// weights 1 - |k + 0.5 - p| / f inside the picture, divided by their sum.
inline std::vector<double> ReferenceAxis(const std::vector<double>& in, int32_t n) {
  const int32_t n0 = static_cast<int32_t>(in.size());
  const double f = static_cast<double>(n0) / n;
  std::vector<double> out(n);
  for (int32_t j = 0; j < n; ++j) {
    const double p = (j + 0.5) * f;
    double sum = 0, weights = 0;
    for (int32_t k = std::max(0, static_cast<int32_t>(p - f) - 1);
         k < std::min(n0, static_cast<int32_t>(p + f) + 2); ++k) {
      const double d = std::fabs(k + 0.5 - p);
      if (d >= f) continue;
      const double w = 1.0 - d / f;
      sum += w * in[k];
      weights += w;
    }
    out[j] = sum / weights;
  }
  return out;
}

// Level of width x height from the picture's bytes 0, 1, 2: rows first, then
// columns, rounded half up once. width * height * 3 bytes.
inline std::vector<uint8_t> ReferenceLevel(const TestImage& image, int32_t width, int32_t height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  for (int c = 0; c < 3; ++c) {
    std::vector<std::vector<double>> rows(image.height);
    for (int32_t y = 0; y < image.height; ++y) {
      std::vector<double> line(image.width);
      for (int32_t x = 0; x < image.width; ++x) line[x] = image.Pixel(x, y)[c];
      rows[y] = ReferenceAxis(line, width);
    }
    for (int32_t x = 0; x < width; ++x) {
      std::vector<double> column(image.height);
      for (int32_t y = 0; y < image.height; ++y) column[y] = rows[y][x];
      const std::vector<double> v = ReferenceAxis(column, height);
      for (int32_t y = 0; y < height; ++y) {
        const double rounded = std::floor(v[y] + 0.5);
        out[(static_cast<size_t>(y) * width + x) * 3 + c] =
            static_cast<uint8_t>(std::clamp(rounded, 0.0, 255.0));
      }
    }
  }
  return out;
}
