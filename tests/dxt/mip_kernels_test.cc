// The mip chain's loop implementations are interchangeable: each gives the scalar
// one's results, at the value extremes, at the ends of rows and at every count.
#include "dxt/mip_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using mipchain::MipKernel;
using mipchain::MipKernelAvailable;
using mipchain::MipKernels;
using mipchain::MipKernelsFor;
using mipchain::PrefixCell;

// Builds the parameter list for the suite at the end of the file. A kernel set that is not
// available here is left out, so the list can be empty and the suite then has no instances.
std::vector<MipKernel> SimdKernels() {
  std::vector<MipKernel> ks;
  for (MipKernel k : {MipKernel::kSse2, MipKernel::kAvx2}) {
    if (MipKernelAvailable(k)) ks.push_back(k);
  }
  return ks;
}

// Values mostly random, some runs at the extremes (0 and the largest).
template <class T>
std::vector<T> Values(std::mt19937& rng, size_t n, T largest) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) {
    // One draw picks the kind of value, with about one in eight for either extreme, and a second
    // draw gives the ordinary value. The modulus is widened to 64 bits because 0xFFFFFFFF + 1
    // would wrap to 0 in 32 bits and divide by zero.
    const uint32_t r = rng();
    v[i] = r % 8 == 0   ? largest
           : r % 8 == 1 ? T{0}
                        : static_cast<T>(rng() % (uint64_t{largest} + 1));
  }
  return v;
}

// The scalar set supplies the wanted results and the parameter selects the set held against them.
// GoogleTest makes a new fixture for each test and the seed is fixed, so a failing input comes
// back on the next run.
class MipKernelsTest : public ::testing::TestWithParam<MipKernel> {
 protected:
  const MipKernels& scalar = MipKernelsFor(MipKernel::kScalar);
  const MipKernels& simd = MipKernelsFor(GetParam());
  std::mt19937 rng{5};
};

TEST_P(MipKernelsTest, PrefixSumsEveryStrideAndPlanes) {
  for (const int32_t planes : {3, 4}) {
    for (const int32_t stride : {1, 2, 3, 4, 8, 16}) {
      for (const int32_t blocks : {1, 2, 7, 33}) {
        const int32_t width = stride * blocks;
        // Exactly the row's bytes, so a read past the end is caught under ASan.
        const std::vector<uint8_t> row = Values<uint8_t>(rng, size_t(width) * planes, 255);
        // One cell more than there are blocks: prefix sums have an entry at both ends, so 7 blocks
        // give 8 cells, and the comparison below runs to m == blocks.
        std::vector<PrefixCell> want(blocks + 1), got(blocks + 1);
        scalar.prefixSums(row.data(), planes, width, stride, want.data());
        simd.prefixSums(row.data(), planes, width, stride, got.data());
        for (int32_t m = 0; m <= blocks; ++m) {
          // Three channels are compared even when the row has four planes.
          for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(got[m].p0[c], want[m].p0[c]) << planes << " " << stride << " " << width;
            ASSERT_EQ(got[m].p1[c], want[m].p1[c]) << planes << " " << stride << " " << width;
          }
        }
      }
    }
  }
}

TEST_P(MipKernelsTest, ColumnFilterLoopsAtEveryCount) {
  // Starts at 0 and passes several multiples of 4 and 8, the 32-bit lanes in an SSE2 and an AVX2
  // register, so whole vectors and leftovers of differing lengths are both met.
  for (int64_t n = 0; n <= 40; ++n) {
    const std::vector<uint32_t> t = Values<uint32_t>(rng, n, 0xFFFFFFFFu);
    const std::vector<uint32_t> start = Values<uint32_t>(rng, n, 0xFFFFFFFFu);
    for (const bool add : {false, true}) {
      for (const uint32_t w : {0u, 1u, 3u, 65535u, 0xFFFFFFFFu}) {
        // Both outputs begin with the same random contents, so a difference in how the add flag
        // treats what is already there shows up.
        std::vector<uint32_t> want = start, got = start;
        scalar.weighRow32(t.data(), w, n, add, want.data());
        simd.weighRow32(t.data(), w, n, add, got.data());
        ASSERT_EQ(got, want) << "n " << n << " add " << add << " w " << w;
      }
    }
    for (const int shift : {0, 1, 6, 17, 30}) {
      // Sums up to 255.99 x 2^shift (and a few above, which clamp), plus half
      // the divisor below 2^32.
      std::vector<uint32_t> a(n);
      // At shift 6 this is 257 * 64 - 1 = 16447, which shifts down to 256 and has to clamp to 255.
      // At shift 30 it no longer fits 32 bits, hence the 64-bit type; the cap below then holds
      // values to 0xFFFFFFFF - 2^30, leaving room for the rounding term.
      const uint64_t top = (uint64_t{257} << shift) - 1;
      for (uint32_t& v : a) {
        v = static_cast<uint32_t>(
            std::min<uint64_t>(rng() % (top + 1), 0xFFFFFFFFu - (1u << shift)));
      }
      // The extra byte, 7 in both, reveals a store past n by one of the two.
      std::vector<uint8_t> want(n + 1, 7), got(n + 1, 7);
      scalar.roundShift32(a.data(), shift, n, want.data());
      simd.roundShift32(a.data(), shift, n, got.data());
      ASSERT_EQ(got, want) << "n " << n << " shift " << shift;
    }
  }
}

TEST_P(MipKernelsTest, PyramidLoadAndSumsAtRowEnds) {
  for (const int32_t planes : {3, 4}) {
    for (const int32_t width : {1, 2, 3, 5, 17, 64}) {
      const std::vector<uint8_t> row = Values<uint8_t>(rng, size_t(width) * planes, 255);
      for (int32_t lo = 0; lo < width; lo += 3) {
        // Starting at hi == lo includes the empty range, and hi == width makes the load end on the
        // row's last byte.
        for (int32_t hi = lo; hi <= width; ++hi) {
          // Four lanes per pixel whatever the planes, plus four more that are compared too: lo 3
          // and hi 5 give 12 lanes.
          std::vector<uint16_t> want(size_t(hi - lo) * 4 + 4, 9), got = want;
          scalar.loadPixels(row.data(), planes, width, lo, hi, want.data());
          simd.loadPixels(row.data(), planes, width, lo, hi, got.data());
          ASSERT_EQ(got, want) << planes << " " << width << " " << lo << " " << hi;
        }
      }
    }
  }
  for (int64_t pixels = 0; pixels <= 20; ++pixels) {
    const int64_t lanes = pixels * 4;
    // The inputs extend one pixel, four lanes, past the count, while the output has a single spare
    // lane to show an overrun.
    const std::vector<uint16_t> upper = Values<uint16_t>(rng, lanes + 4, 255);
    const std::vector<uint16_t> lower = Values<uint16_t>(rng, lanes + 4, 255);
    std::vector<uint16_t> want(lanes + 1, 3), got = want;
    scalar.sumTwoByTwo(upper.data(), lower.data(), lanes, want.data());
    simd.sumTwoByTwo(upper.data(), lower.data(), lanes, got.data());
    ASSERT_EQ(got, want) << pixels;
  }
}

template <class Tin, class T>
void ExpectSameAcross(void (*a)(const Tin*, int64_t, T*), void (*b)(const Tin*, int64_t, T*),
                      std::mt19937& rng, Tin largest) {
  for (int64_t lanes = 0; lanes <= 70; lanes += 1) {
    const std::vector<Tin> z = Values<Tin>(rng, lanes + 8, largest);
    std::vector<T> want(lanes + 1, 5), got = want;
    a(z.data(), lanes, want.data());
    b(z.data(), lanes, got.data());
    ASSERT_EQ(got, want) << lanes << " lanes, " << sizeof(Tin) << " to " << sizeof(T) << " bytes";
  }
}

TEST_P(MipKernelsTest, PyramidFilterAcrossEveryWidth) {
  // Inputs as large as a stage holds (the output a quarter of its range).
  ExpectSameAcross(scalar.filterAcross16To16, simd.filterAcross16To16, rng, uint16_t{16383});
  // A widening filter can take its input's full range. One that keeps the lane width cannot: 16383
  // * 4 = 65532 still fits 16 bits, 16384 * 4 does not.
  ExpectSameAcross(scalar.filterAcross16To32, simd.filterAcross16To32, rng, uint16_t{65535});
  ExpectSameAcross(scalar.filterAcross32To32, simd.filterAcross32To32, rng, uint32_t{0x3FFFFFFF});
  ExpectSameAcross(scalar.filterAcross32To64, simd.filterAcross32To64, rng, uint32_t{0xFFFFFFFF});
  ExpectSameAcross(scalar.filterAcross64To64, simd.filterAcross64To64, rng,
                   uint64_t{0x3FFFFFFFFFFFFFFF});
}

template <class T>
using VerticalEvenFn = void (*)(const T*, const T*, const T*, int64_t, T*);
template <class T>
using LevelBytesFn = void (*)(const T*, const T*, const T*, int64_t, int, uint8_t*);

// Every count of pixels, with inputs up to the largest whose a + 2b + c + half
// still gives a byte at this shift.
template <class T>
void ExpectSameVertical(VerticalEvenFn<T> evenA, VerticalEvenFn<T> evenB, LevelBytesFn<T> bytesA,
                        LevelBytesFn<T> bytesB, int shift, std::mt19937& rng) {
  // At shift 6 this is 16320 / 4 = 4080. With all three rows at that value, a + 2b + c is 16320,
  // and adding half of 64 gives 16352, which shifts down to 255.
  const T largest = static_cast<T>((uint64_t{255} << shift) / 4);
  for (int64_t count = 0; count <= 13; ++count) {
    // Eight input lanes for each output pixel of four lanes: the output has half as many pixels as
    // the input across. Four further lanes follow the last pair.
    const size_t lanes = size_t(count) * 8 + 4;
    const std::vector<T> a = Values<T>(rng, lanes, largest);
    const std::vector<T> b = Values<T>(rng, lanes, largest);
    const std::vector<T> c = Values<T>(rng, lanes, largest);
    std::vector<T> want(size_t(count) * 4 + 1, 1), got = want;
    evenA(a.data(), b.data(), c.data(), count, want.data());
    evenB(a.data(), b.data(), c.data(), count, got.data());
    ASSERT_EQ(got, want) << count << " pixels, " << sizeof(T) << "-byte lanes";
    // Bytes come out packed, three to a pixel, without the fourth lane.
    std::vector<uint8_t> bytesWant(size_t(count) * 3 + 1, 0), bytesGot = bytesWant;
    bytesA(a.data(), b.data(), c.data(), count, shift, bytesWant.data());
    bytesB(a.data(), b.data(), c.data(), count, shift, bytesGot.data());
    // The byte past the last pixel is the caller's to write.
    bytesWant.pop_back();
    bytesGot.pop_back();
    ASSERT_EQ(bytesGot, bytesWant) << count << " pixels, shift " << shift;
  }
}

TEST_P(MipKernelsTest, PyramidVerticalSumsAndBytes) {
  // Stage 1 (16-bit sums, shift 6) and stages 2 to 5 (32-bit, shifts 10 to 22).
  ExpectSameVertical<uint16_t>(scalar.verticalEven16, simd.verticalEven16, scalar.levelBytes16,
                               simd.levelBytes16, 6, rng);
  for (const int shift : {10, 14, 18, 22}) {
    ExpectSameVertical<uint32_t>(scalar.verticalEven32, simd.verticalEven32, scalar.levelBytes32,
                                 simd.levelBytes32, shift, rng);
  }
}

INSTANTIATE_TEST_SUITE_P(Simd, MipKernelsTest, ::testing::ValuesIn(SimdKernels()),
                         [](const ::testing::TestParamInfo<MipKernel>& info) {
                           // Names must be unique within the suite, so a third kernel in
                           // SimdKernels needs a case of its own here.
                           return info.param == MipKernel::kSse2 ? std::string("Sse2")
                                                                 : std::string("Avx2");
                         });
// Without this, GoogleTest reports a failure when SimdKernels returns an empty list and no test is
// instantiated.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MipKernelsTest);

}  // namespace
