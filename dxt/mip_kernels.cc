/*
 * Holds the inner loops that the mip filters run over rows of bytes and sums, in scalar, SSE2 and
 * AVX2 form, with one function table for each. FastestMipKernel names the best form the processor
 * runs and MipKernelsFor returns its table. Vector loops take whole blocks and hand what is left
 * to a narrower form, down to the scalar loops, whose arithmetic they must match. The loops that
 * halve a level keep a pixel in four lanes and go from loaded pixels through 2 x 2 sums and a
 * filter across to a filter down, which keeps sums or writes bytes.
 */
#include "dxt/mip_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
// SSE2 belongs to the x86-64 baseline, so it needs no compiler switch; the GNU condition covers
// the target attributes and __builtin_cpu_supports used below.
#define MIP_HAVE_X86_KERNELS 1
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include <cstring>

namespace mipchain {

namespace {

// Three channels and a fourth lane that the pixel loaders set to 0, so a pixel fills half an SSE
// register with 16-bit lanes and a whole one with 32-bit lanes.
constexpr int kLanes = 4;

// --- scalar ------------------------------------------------------------------

// Prefix cells of a row; kStride is stride when it is known here, else 0. With
// kSse2, whole blocks of eight pixels away from the row's end take the vector way.
template <int kPlanes, int kStride, bool kSse2>
void PrefixSumsOf(const uint8_t* row, int32_t width, int32_t stride, PrefixCell* prefix) {
  if (kStride > 0) stride = kStride;
  // s0 sums the samples so far and s1 the samples times their position, so a window whose weights
  // are linear in position can be summed from differences of cells. Samples 10, 20, 30, 40 at
  // stride 2 give (p0, p1) = (0, 0), (30, 20), (100, 200).
  uint64_t s0[3] = {0, 0, 0};
  uint64_t s1[3] = {0, 0, 0};
  // width must be a multiple of stride: a block reads stride pixels, and the row's total goes into
  // cell width / stride after the loop.
  for (int32_t x = 0; x < width; x += stride) {
    PrefixCell& cell = prefix[x / stride];
    // Stored before the block is added, so cell m covers the samples before m * stride.
    for (int c = 0; c < 3; ++c) {
      cell.p0[c] = s0[c];
      cell.p1[c] = s1[c];
    }
    const uint8_t* px = row + static_cast<int64_t>(x) * kPlanes;
#ifdef MIP_HAVE_X86_KERNELS
    // The block sums of all channels at once (b1 at most 28 * 255); each load
    // reads 8 bytes from a pixel's first.
    if (kSse2 && kStride == 8 && (x + 8) * kPlanes + 8 - kPlanes <= int64_t{width} * kPlanes) {
      // The condition above keeps the eighth load, from pixel x + 7, inside the row, so a row's
      // last block goes to the scalar loop. With 3 planes and width 16, x = 0 needs 29 of the 48
      // bytes, while x = 8 would need 53.
      auto wide = [](const uint8_t* bytes) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                                 _mm_setzero_si128());
      };
      __m128i b0 = wide(px);
      __m128i b1 = _mm_setzero_si128();
      for (int i = 1; i < 8; ++i) {
        const __m128i v = wide(px + i * kPlanes);
        // The loads also bring in bytes beyond the three channels; those add up in lanes 3 to 7,
        // which are not read.
        b0 = _mm_add_epi16(b0, v);
        b1 = _mm_add_epi16(b1, _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<int16_t>(i))));
      }
      const uint32_t sums0[3] = {static_cast<uint32_t>(_mm_extract_epi16(b0, 0)),
                                 static_cast<uint32_t>(_mm_extract_epi16(b0, 1)),
                                 static_cast<uint32_t>(_mm_extract_epi16(b0, 2))};
      const uint32_t sums1[3] = {static_cast<uint32_t>(_mm_extract_epi16(b1, 0)),
                                 static_cast<uint32_t>(_mm_extract_epi16(b1, 1)),
                                 static_cast<uint32_t>(_mm_extract_epi16(b1, 2))};
      for (int c = 0; c < 3; ++c) {
        // The weight x + i splits into x * sum0 + sum1: at x = 8, samples 5 and 7 followed by
        // zeros add 8 * 12 + 7 = 103, which is 8 * 5 + 9 * 7.
        s1[c] += static_cast<uint64_t>(x) * sums0[c] + sums1[c];
        s0[c] += sums0[c];
      }
      continue;
    }
#endif
    for (int c = 0; c < 3; ++c) {
      uint32_t b0 = 0, b1 = 0;
      for (int32_t i = 0; i < stride; ++i) {
        b0 += px[i * kPlanes + c];
        b1 += static_cast<uint32_t>(i) * px[i * kPlanes + c];
      }
      s1[c] += static_cast<uint64_t>(x) * b0 + b1;
      s0[c] += b0;
    }
  }
  for (int c = 0; c < 3; ++c) {
    prefix[width / stride].p0[c] = s0[c];
    prefix[width / stride].p1[c] = s1[c];
  }
}

template <int kPlanes, bool kSse2>
void PrefixSumsAnyStride(const uint8_t* row, int32_t width, int32_t stride, PrefixCell* prefix) {
  // A constant stride gives the inner loop a fixed length and turns the cell index division into a
  // shift; other strides pass 0 and keep the run-time value. Only stride 8 has a vector form.
  switch (stride) {
    case 1:
      return PrefixSumsOf<kPlanes, 1, kSse2>(row, width, stride, prefix);
    case 2:
      return PrefixSumsOf<kPlanes, 2, kSse2>(row, width, stride, prefix);
    case 4:
      return PrefixSumsOf<kPlanes, 4, kSse2>(row, width, stride, prefix);
    case 8:
      return PrefixSumsOf<kPlanes, 8, kSse2>(row, width, stride, prefix);
    default:
      return PrefixSumsOf<kPlanes, 0, kSse2>(row, width, stride, prefix);
  }
}

template <bool kSse2>
void PrefixSums(const uint8_t* row, int32_t planes, int32_t width, int32_t stride,
                PrefixCell* prefix) {
  if (planes == 4) return PrefixSumsAnyStride<4, kSse2>(row, width, stride, prefix);
  PrefixSumsAnyStride<3, kSse2>(row, width, stride, prefix);
}

// Without add the row overwrites acc, so the first source row of a window also clears what the
// accumulator's previous output row left. Sums wrap at 2^32; ChooseLevelPath picks 32-bit lanes
// only where the totals stay below that.
void WeighRow32Scalar(const uint32_t* t, uint32_t w, int64_t n, bool add, uint32_t* acc) {
  if (add) {
    for (int64_t l = 0; l < n; ++l) acc[l] += w * t[l];
  } else {
    for (int64_t l = 0; l < n; ++l) acc[l] = w * t[l];
  }
}

void RoundShift32Scalar(const uint32_t* a, int shift, int64_t n, uint8_t* out) {
  // Shifting up and back down makes half 0 for shift 0. With shift 2, 9 gives 11 >> 2 = 2 and 10
  // gives 12 >> 2 = 3, the half going upward. a[i] + half has to stay below 2^32.
  const uint32_t half = uint32_t{1} << shift >> 1;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t q = (a[i] + half) >> shift;
    out[i] = static_cast<uint8_t>(q < 255 ? q : 255);
  }
}

// out starts at pixel lo, not at pixel 0. A fourth source byte is dropped and its lane zeroed. The
// unnamed parameter is the row width, which the vector forms need to bound their loads.
void LoadPixelsScalar(const uint8_t* row, int32_t planes, int32_t, int32_t lo, int32_t hi,
                      uint16_t* out) {
  for (int32_t x = lo; x < hi; ++x) {
    const uint8_t* px = row + int64_t{x} * planes;
    uint16_t* o = out + int64_t{x - lo} * kLanes;
    o[0] = px[0];
    o[1] = px[1];
    o[2] = px[2];
    o[3] = 0;
  }
}

// Sums each pixel with its right neighbour over two rows, at every pixel position rather than
// every second one. Both rows must hold kLanes values past lanes. Byte-sized input gives at most 4
// * 255 = 1020.
void SumTwoByTwoScalar(const uint16_t* upper, const uint16_t* lower, int64_t lanes, uint16_t* z) {
  for (int64_t i = 0; i < lanes; ++i) {
    z[i] = static_cast<uint16_t>(upper[i] + lower[i] + upper[i + kLanes] + lower[i + kLanes]);
  }
}

// Weights 1, 2, 1 over three neighbouring pixels, reading 2 * kLanes values past lanes. Applied to
// pair sums p0 + p1, p1 + p2, p2 + p3 it yields p0 + 3 p1 + 3 p2 + p3, the triangle filter of an
// exact halving. Inputs widen to T before the doubling.
template <class Tin, class T>
void FilterAcrossScalar(const Tin* z, int64_t lanes, T* g) {
  for (int64_t i = 0; i < lanes; ++i) {
    g[i] = static_cast<T>(T{z[i]} + 2 * T{z[i + kLanes]} + T{z[i + 2 * kLanes]});
  }
}

// Weights 1, 2, 1 down three rows, taken at every second pixel, which halves the width; the output
// is packed. Output pixel 3 comes from input lanes 24 to 27 and goes to lanes 12 to 15.
template <class T>
void VerticalEvenScalar(const T* a, const T* b, const T* c, int64_t count, T* out) {
  for (int64_t m = 0; m < count; ++m) {
    const int64_t i = 2 * kLanes * m;
    for (int l = 0; l < kLanes; ++l) {
      out[kLanes * m + l] = static_cast<T>(a[i + l] + 2 * b[i + l] + c[i + l]);
    }
  }
}

// The sum of VerticalEvenScalar, rounded to bytes without the fourth lane. There is no clamp, so
// shift must be the log of the total weight: with weight 64, samples of 255 give 255 * 64 + 32 =
// 16352, and >> 6 makes 255. The sum with its rounding term must fit in T.
template <class T>
void LevelBytesScalar(const T* a, const T* b, const T* c, int64_t count, int shift, uint8_t* dst) {
  const T half = static_cast<T>(T{1} << shift >> 1);
  for (int64_t m = 0; m < count; ++m) {
    const int64_t i = 2 * kLanes * m;
    for (int ch = 0; ch < 3; ++ch) {
      const T num = static_cast<T>(a[i + ch] + 2 * b[i + ch] + c[i + ch] + half);
      dst[3 * m + ch] = static_cast<uint8_t>(num >> shift);
    }
  }
}

constexpr MipKernels kScalarKernels = {
    PrefixSums<false>,
    WeighRow32Scalar,
    RoundShift32Scalar,
    LoadPixelsScalar,
    SumTwoByTwoScalar,
    FilterAcrossScalar<uint16_t, uint16_t>,
    FilterAcrossScalar<uint16_t, uint32_t>,
    FilterAcrossScalar<uint32_t, uint32_t>,
    FilterAcrossScalar<uint32_t, uint64_t>,
    FilterAcrossScalar<uint64_t, uint64_t>,
    VerticalEvenScalar<uint16_t>,
    LevelBytesScalar<uint16_t>,
    VerticalEvenScalar<uint32_t>,
    LevelBytesScalar<uint32_t>,
};

#ifdef MIP_HAVE_X86_KERNELS

// --- SSE2 --------------------------------------------------------------------

inline __m128i Load4(const uint32_t* v) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
}
inline void Store4(uint32_t* v, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), x);
}
// The low 32 bits of every lane of a times w (w in lanes 0 and 2 of w02).
inline __m128i MulLow(__m128i a, __m128i w02) {
  // This multiply takes just lanes 0 and 2, into 64-bit products. The odd lanes are shifted down
  // for a second one; the shuffles then gather the low halves and the interleave restores the
  // order 0, 1, 2, 3.
  const __m128i even = _mm_mul_epu32(a, w02);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), w02);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __attribute__((always_inline)) void WeighRow32Sse2(const uint32_t* t, uint32_t w, int64_t n,
                                                          bool add, uint32_t* acc) {
  int64_t l = 0;
  const __m128i w02 = _mm_set1_epi32(static_cast<int32_t>(w));
  if (add) {
    for (; l + 4 <= n; l += 4) {
      Store4(acc + l, _mm_add_epi32(Load4(acc + l), MulLow(Load4(t + l), w02)));
    }
  } else {
    for (; l + 4 <= n; l += 4) Store4(acc + l, MulLow(Load4(t + l), w02));
  }
  WeighRow32Scalar(t + l, w, n - l, add, acc + l);
}

// Quotients are at most 255 once clamped, and below 2^31 once shifted (shift
// >= 1), so the saturating packs give the clamped bytes.
inline __attribute__((always_inline)) void RoundShift32Sse2(const uint32_t* a, int shift, int64_t n,
                                                            uint8_t* out) {
  int64_t i = 0;
  // Shift 0 goes to the scalar loop whole: shift - 1 would be negative, and an unshifted value
  // with its top bit set would pack to 0 instead of 255.
  if (shift >= 1) {
    const __m128i h = _mm_set1_epi32(static_cast<int32_t>(uint32_t{1} << (shift - 1)));
    const __m128i by = _mm_cvtsi32_si128(shift);
    auto quotient = [&](int64_t at) { return _mm_srl_epi32(_mm_add_epi32(Load4(a + at), h), by); };
    for (; i + 16 <= n; i += 16) {
      const __m128i lo = _mm_packs_epi32(quotient(i), quotient(i + 4));
      const __m128i hi = _mm_packs_epi32(quotient(i + 8), quotient(i + 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
  }
  RoundShift32Scalar(a + i, shift, n - i, out + i);
}

// Two pixels a step; each load reads 8 bytes from a pixel's first, and the
// pixels whose loads would leave the row take the scalar way.
template <int kPlanes>
inline __attribute__((always_inline)) void LoadPixelsSse2Of(const uint8_t* row, int32_t width,
                                                            int32_t lo, int32_t hi, uint16_t* out) {
  // The arguments run from lane 7 down, so the zeros clear lanes 3 and 7, the fourth lane of both
  // pixels.
  const __m128i keep = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i zero = _mm_setzero_si128();
  int32_t x = lo;
  // The bound uses width rather than hi, so loads may read past hi but stay in the row. At 3
  // planes, lo = 0 and hi = width = 10, the last step is x = 6, leaving pixels 8 and 9 to the
  // scalar loop.
  for (; x + 1 < hi && (int64_t{x} + 1) * kPlanes + 8 <= int64_t{width} * kPlanes; x += 2) {
    const uint8_t* px = row + int64_t{x} * kPlanes;
    __m128i v;
    if constexpr (kPlanes == 4) {
      v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px)), zero);
    } else {
      v = _mm_unpacklo_epi64(
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px)), zero),
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + 3)), zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + int64_t{x - lo} * kLanes),
                     _mm_and_si128(v, keep));
  }
  LoadPixelsScalar(row, kPlanes, width, x, hi, out + int64_t{x - lo} * kLanes);
}

void LoadPixelsSse2(const uint8_t* row, int32_t planes, int32_t width, int32_t lo, int32_t hi,
                    uint16_t* out) {
  if (planes == 4) return LoadPixelsSse2Of<4>(row, width, lo, hi, out);
  LoadPixelsSse2Of<3>(row, width, lo, hi, out);
}

// a + 2b + c for pixels p and p + 2 (four 16-bit lanes each) of three rows.
inline __m128i VerticalPair16(const uint16_t* a, const uint16_t* b, const uint16_t* c) {
  auto pair = [](const uint16_t* g) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + 2 * kLanes)));
  };
  const __m128i vb = pair(b);
  return _mm_add_epi16(_mm_add_epi16(pair(a), pair(c)), _mm_add_epi16(vb, vb));
}

inline __attribute__((always_inline)) void VerticalEven16Sse2(const uint16_t* a, const uint16_t* b,
                                                              const uint16_t* c, int64_t count,
                                                              uint16_t* out) {
  int64_t m = 0;
  for (; m + 1 < count; m += 2) {
    const int64_t i = 2 * kLanes * m;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kLanes * m),
                     VerticalPair16(a + i, b + i, c + i));
  }
  // At most one pixel is left, when count is odd; for count = 5 it is output pixel 4, read from
  // lane 32.
  const int64_t i = 2 * kLanes * m;
  VerticalEvenScalar<uint16_t>(a + i, b + i, c + i, count - m, out + kLanes * m);
}

// Bytes 0..2 and 4..6 of packed (two pixels' channels) as the pixels at dst and
// dst + 3, by 32-bit stores: the fourth byte of each lands on the next pixel.
inline void StoreTwoPixels(__m128i packed, uint8_t* dst) {
  const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(packed));
  const uint32_t first = static_cast<uint32_t>(bytes), second = static_cast<uint32_t>(bytes >> 32);
  // The two stores touch dst[0] to dst[6]. The first spills onto dst[3], which the second must
  // then overwrite, so their order matters, and the buffer needs a byte beyond a pair that ends
  // it.
  memcpy(dst, &first, 4);
  memcpy(dst + 3, &second, 4);
}

// Two pixels a step; the fourth byte of each 32-bit store lands on the next
// pixel, written after it (or the byte past the last one).
inline __attribute__((always_inline)) void LevelBytes16Sse2(const uint16_t* a, const uint16_t* b,
                                                            const uint16_t* c, int64_t count,
                                                            int shift, uint8_t* dst) {
  const __m128i round = _mm_set1_epi16(static_cast<int16_t>(1u << shift >> 1));
  const __m128i by = _mm_cvtsi32_si128(shift);
  int64_t m = 0;
  for (; m + 1 < count; m += 2) {
    const int64_t i = 2 * kLanes * m;
    // The logical shift treats the sums as unsigned, so they may use 16 bits in full, rounding
    // term included.
    const __m128i v = _mm_srl_epi16(_mm_add_epi16(VerticalPair16(a + i, b + i, c + i), round), by);
    StoreTwoPixels(_mm_packus_epi16(v, v), dst + 3 * m);
  }
  const int64_t i = 2 * kLanes * m;
  LevelBytesScalar<uint16_t>(a + i, b + i, c + i, count - m, shift, dst + 3 * m);
}

// a + 2b + c of one pixel (four 32-bit lanes) of three rows.
inline __m128i VerticalPixel32(const uint32_t* a, const uint32_t* b, const uint32_t* c) {
  const __m128i vb = Load4(b);
  return _mm_add_epi32(_mm_add_epi32(Load4(a), Load4(c)), _mm_add_epi32(vb, vb));
}

inline __attribute__((always_inline)) void VerticalEven32Sse2(const uint32_t* a, const uint32_t* b,
                                                              const uint32_t* c, int64_t count,
                                                              uint32_t* out) {
  // One pixel fills a register here, so there is no pairing and no remainder.
  for (int64_t m = 0; m < count; ++m) {
    const int64_t i = 2 * kLanes * m;
    Store4(out + kLanes * m, VerticalPixel32(a + i, b + i, c + i));
  }
}

// Two pixels a step, stored as LevelBytes16Sse2 stores them. The shifted sums
// are below 256, so the saturating packs keep them.
inline __attribute__((always_inline)) void LevelBytes32Sse2(const uint32_t* a, const uint32_t* b,
                                                            const uint32_t* c, int64_t count,
                                                            int shift, uint8_t* dst) {
  const __m128i round = _mm_set1_epi32(static_cast<int32_t>(uint32_t{1} << shift >> 1));
  const __m128i by = _mm_cvtsi32_si128(shift);
  auto pixel = [&](int64_t i) {
    return _mm_srl_epi32(_mm_add_epi32(VerticalPixel32(a + i, b + i, c + i), round), by);
  };
  int64_t m = 0;
  for (; m + 1 < count; m += 2) {
    const int64_t i = 2 * kLanes * m;
    const __m128i words = _mm_packs_epi32(pixel(i), pixel(i + 2 * kLanes));
    StoreTwoPixels(_mm_packus_epi16(words, words), dst + 3 * m);
  }
  const int64_t i = 2 * kLanes * m;
  LevelBytesScalar<uint32_t>(a + i, b + i, c + i, count - m, shift, dst + 3 * m);
}

// Entries go by position and must follow the field order of MipKernels. Loops without an SSE2 form
// of their own use the scalar function.
constexpr MipKernels kSse2Kernels = {
    PrefixSums<true>,
    WeighRow32Sse2,
    RoundShift32Sse2,
    LoadPixelsSse2,
    SumTwoByTwoScalar,
    FilterAcrossScalar<uint16_t, uint16_t>,
    FilterAcrossScalar<uint16_t, uint32_t>,
    FilterAcrossScalar<uint32_t, uint32_t>,
    FilterAcrossScalar<uint32_t, uint64_t>,
    FilterAcrossScalar<uint64_t, uint64_t>,
    VerticalEven16Sse2,
    LevelBytes16Sse2,
    VerticalEven32Sse2,
    LevelBytes32Sse2,
};

// --- AVX2 --------------------------------------------------------------------

// The lane-by-lane loops, vectorised by the compiler for 256-bit registers; the
// others as for SSE2, in VEX encoding.
__attribute__((target("avx2"))) void SumTwoByTwoAvx2(const uint16_t* upper, const uint16_t* lower,
                                                     int64_t lanes, uint16_t* z) {
  // The body repeats SumTwoByTwoScalar, as the target attribute covers just the function it stands
  // on. Both must change together, or the tables would give different results; the same goes for
  // FilterAcrossAvx2.
  for (int64_t i = 0; i < lanes; ++i) {
    z[i] = static_cast<uint16_t>(upper[i] + lower[i] + upper[i + kLanes] + lower[i + kLanes]);
  }
}

template <class Tin, class T>
__attribute__((target("avx2"))) void FilterAcrossAvx2(const Tin* z, int64_t lanes, T* g) {
  for (int64_t i = 0; i < lanes; ++i) {
    g[i] = static_cast<T>(T{z[i]} + 2 * T{z[i + kLanes]} + T{z[i + 2 * kLanes]});
  }
}

// The SSE2 loops in VEX encoding: legacy SSE instructions among the AVX2 ones
// cost the pyramid's first stage about a sixth of its time.
__attribute__((target("avx2"))) void WeighRow32Avx2(const uint32_t* t, uint32_t w, int64_t n,
                                                    bool add, uint32_t* acc) {
  // This relies on the SSE2 body being forced inline, which compiles it for this function's
  // target. A plain call would run the baseline encoding.
  WeighRow32Sse2(t, w, n, add, acc);
}
__attribute__((target("avx2"))) void RoundShift32Avx2(const uint32_t* a, int shift, int64_t n,
                                                      uint8_t* out) {
  RoundShift32Sse2(a, shift, n, out);
}
__attribute__((target("avx2"))) void VerticalEven16Avx2(const uint16_t* a, const uint16_t* b,
                                                        const uint16_t* c, int64_t count,
                                                        uint16_t* out) {
  VerticalEven16Sse2(a, b, c, count, out);
}
__attribute__((target("avx2"))) void VerticalEven32Avx2(const uint32_t* a, const uint32_t* b,
                                                        const uint32_t* c, int64_t count,
                                                        uint32_t* out) {
  VerticalEven32Sse2(a, b, c, count, out);
}
__attribute__((target("avx2"))) void LevelBytes32Avx2(const uint32_t* a, const uint32_t* b,
                                                      const uint32_t* c, int64_t count, int shift,
                                                      uint8_t* dst) {
  LevelBytes32Sse2(a, b, c, count, shift, dst);
}
__attribute__((target("avx2"))) void LevelBytes16Avx2(const uint16_t* a, const uint16_t* b,
                                                      const uint16_t* c, int64_t count, int shift,
                                                      uint8_t* dst) {
  LevelBytes16Sse2(a, b, c, count, shift, dst);
}
// Four pixels a step: one 16-byte load from the first pixel's first byte, its
// channel bytes picked into place (the fourth lane zero) and widened. The pixels
// whose loads would leave the row take the SSE2 way.
template <int kPlanes>
__attribute__((target("avx2"))) void LoadPixelsAvx2Of(const uint8_t* row, int32_t width, int32_t lo,
                                                      int32_t hi, uint16_t* out) {
  constexpr int8_t P = kPlanes;
  // An index of -1 has its high bit set, which makes the shuffle write 0. For P = 3 the picks run
  // through bytes 0 to 11; for P = 4 they skip bytes 3, 7, 11 and 15.
  const __m128i pick = _mm_setr_epi8(0, 1, 2, -1, P, P + 1, P + 2, -1, 2 * P, 2 * P + 1, 2 * P + 2,
                                     -1, 3 * P, 3 * P + 1, 3 * P + 2, -1);
  int32_t x = lo;
  // Three-plane steps use 12 of the 16 bytes loaded, so the bound stops short of the row's end.
  // For a whole row of width 16, this loop takes pixels 0 to 11, the SSE2 one 12 and 13, and the
  // scalar one 14 and 15.
  for (; x + 4 <= hi && int64_t{x} * kPlanes + 16 <= int64_t{width} * kPlanes; x += 4) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + int64_t{x} * kPlanes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + int64_t{x - lo} * kLanes),
                        _mm256_cvtepu8_epi16(_mm_shuffle_epi8(bytes, pick)));
  }
  LoadPixelsSse2Of<kPlanes>(row, width, x, hi, out + int64_t{x - lo} * kLanes);
}

__attribute__((target("avx2"))) void LoadPixelsAvx2(const uint8_t* row, int32_t planes,
                                                    int32_t width, int32_t lo, int32_t hi,
                                                    uint16_t* out) {
  if (planes == 4) return LoadPixelsAvx2Of<4>(row, width, lo, hi, out);
  LoadPixelsAvx2Of<3>(row, width, lo, hi, out);
}

// Prefix sums keep the SSE2 form. The other entries may run only where MipKernelAvailable confirms
// AVX2.
constexpr MipKernels kAvx2Kernels = {
    PrefixSums<true>,
    WeighRow32Avx2,
    RoundShift32Avx2,
    LoadPixelsAvx2,
    SumTwoByTwoAvx2,
    FilterAcrossAvx2<uint16_t, uint16_t>,
    FilterAcrossAvx2<uint16_t, uint32_t>,
    FilterAcrossAvx2<uint32_t, uint32_t>,
    FilterAcrossAvx2<uint32_t, uint64_t>,
    FilterAcrossAvx2<uint64_t, uint64_t>,
    VerticalEven16Avx2,
    LevelBytes16Avx2,
    VerticalEven32Avx2,
    LevelBytes32Avx2,
};

#endif

}  // namespace

bool MipKernelAvailable(MipKernel kernel) {
  switch (kernel) {
    case MipKernel::kScalar:
      return true;
#ifdef MIP_HAVE_X86_KERNELS
    case MipKernel::kSse2:
      return true;
    case MipKernel::kAvx2:
      // Fills in the processor data that __builtin_cpu_supports reads, which matters if this runs
      // before static constructors have.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

// Does not ask the processor: kAvx2 on one without it returns a table whose calls would fault, so
// check MipKernelAvailable first. Kernels that are not built in get the scalar table. The tables
// are constants, so the reference stays valid for the life of the program.
const MipKernels& MipKernelsFor(MipKernel kernel) {
  switch (kernel) {
#ifdef MIP_HAVE_X86_KERNELS
    case MipKernel::kSse2:
      return kSse2Kernels;
    case MipKernel::kAvx2:
      return kAvx2Kernels;
#endif
    default:
      return kScalarKernels;
  }
}

MipKernel FastestMipKernel() {
  // The probe runs once, on first use, even when several threads arrive together; the order of the
  // tests is the order of preference.
  static const MipKernel fastest = [] {
    if (MipKernelAvailable(MipKernel::kAvx2)) return MipKernel::kAvx2;
    if (MipKernelAvailable(MipKernel::kSse2)) return MipKernel::kSse2;
    return MipKernel::kScalar;
  }();
  return fastest;
}

}  // namespace mipchain
