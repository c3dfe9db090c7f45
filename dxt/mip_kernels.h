// The inner loops of the mip chain's filters, in interchangeable implementations
// (scalar, SSE2, AVX2), chosen at run time. Every implementation gives exactly
// the scalar one's results (integer arithmetic only), so the chain's bytes do not
// depend on which one runs.
#pragma once

#include <cstdint>

namespace mipchain {

// Prefix sums of the three channels of a row before source sample m * stride:
// p0 = sum of s(i), p1 = sum of i * s(i) over i < m * stride.
struct PrefixCell {
  uint64_t p0[3];
  uint64_t p1[3];
};

// Pixels of the pyramid are four 16-bit lanes (the channels and a zero lane);
// "pixel p" of a lane array starts at lane 4p.
struct MipKernels {
  // Row filter: the prefix cells 0..width / stride of a row of width pixels of
  // `planes` (3 or 4) bytes, width a multiple of stride. Reads the row's
  // width x planes bytes only.
  void (*prefixSums)(const uint8_t* row, int32_t planes, int32_t width, int32_t stride,
                     PrefixCell* prefix);
  // Column filter, 32-bit lanes (modulo 2^32): acc[l] = w * t[l] for l < n, or
  // acc[l] += w * t[l] when add.
  void (*weighRow32)(const uint32_t* t, uint32_t w, int64_t n, bool add, uint32_t* acc);
  // Column filter: out[i] = min(255, (a[i] + half) >> shift) for i < n, half =
  // 2^shift / 2 (0 for shift 0), with a[i] + half < 2^32.
  void (*roundShift32)(const uint32_t* a, int shift, int64_t n, uint8_t* out);
  // Pyramid: level-0 pixels [lo, hi) of a row width pixels wide of `planes` (3
  // or 4) bytes each, as pyramid pixels out[0 ..]. Reads inside the row only.
  void (*loadPixels)(const uint8_t* row, int32_t planes, int32_t width, int32_t lo, int32_t hi,
                     uint16_t* out);
  // Pyramid, lane by lane (16-bit, modulo 2^16):
  // z[i] = upper[i] + lower[i] + upper[i + 4] + lower[i + 4] for i < lanes.
  void (*sumTwoByTwo)(const uint16_t* upper, const uint16_t* lower, int64_t lanes, uint16_t* z);
  // Pyramid, g[i] = z[i] + 2 z[i + 4] + z[i + 8] for i < lanes, in the wider
  // type, one entry per pair of input and output widths.
  void (*filterAcross16To16)(const uint16_t* z, int64_t lanes, uint16_t* g);
  void (*filterAcross16To32)(const uint16_t* z, int64_t lanes, uint32_t* g);
  void (*filterAcross32To32)(const uint32_t* z, int64_t lanes, uint32_t* g);
  void (*filterAcross32To64)(const uint32_t* z, int64_t lanes, uint64_t* g);
  void (*filterAcross64To64)(const uint64_t* z, int64_t lanes, uint64_t* g);
  // Pyramid, 16-bit sums: for every other pixel of three rows a, b, c, pixel m
  // of out = a + 2b + c of pixel 2m, m < count (lanes modulo 2^16).
  void (*verticalEven16)(const uint16_t* a, const uint16_t* b, const uint16_t* c, int64_t count,
                         uint16_t* out);
  // Pyramid, 16-bit sums, to bytes: channel ch of output pixel m (bytes 3m ..
  // 3m + 2 of dst) = (a + 2b + c + half) >> shift of lane ch of pixel 2m, half =
  // 2^shift / 2, for m < count, every sum below 2^16 and every result below 256.
  // May write byte 3 * count, one past the last pixel, which the caller writes
  // after.
  void (*levelBytes16)(const uint16_t* a, const uint16_t* b, const uint16_t* c, int64_t count,
                       int shift, uint8_t* dst);
  // The same two for 32-bit sums (lanes modulo 2^32; shift >= 1 for the bytes).
  void (*verticalEven32)(const uint32_t* a, const uint32_t* b, const uint32_t* c, int64_t count,
                         uint32_t* out);
  void (*levelBytes32)(const uint32_t* a, const uint32_t* b, const uint32_t* c, int64_t count,
                       int shift, uint8_t* dst);
};

enum class MipKernel { kScalar, kSse2, kAvx2 };

bool MipKernelAvailable(MipKernel kernel);
// The loops of one implementation, which must be available.
const MipKernels& MipKernelsFor(MipKernel kernel);
// The fastest implementation the processor runs.
MipKernel FastestMipKernel();

}  // namespace mipchain
