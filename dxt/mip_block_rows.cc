/*
 * Filters one source row for all blocked levels by climbing a ladder of block sizes. Each round
 * holds the P and R sums of blocks of f / 2, writes the levels of factor f from them, then merges
 * neighbours into blocks of f. Two buffers in the caller's scratch take turns as input and output,
 * so concurrent calls need separate scratch. SSE2 versions replace the 32-bit inner loops and give
 * the same sums in the channel lanes.
 */
#include "dxt/mip_block_rows.h"

#include <algorithm>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mipchain {

namespace {

// The weights of a block of b add up to b * b, so R reaches at most 255 * 4096 * 4096 =
// 4278190080, just under 2^32. Blocks twice as long could reach four times that.
constexpr int64_t kWidestNarrowFactor = 8192;  // R of blocks to 4096 samples stays below 2^32

int32_t LargestBlockFactor(const std::vector<Level>& levels) {
  int32_t largest = 0;
  for (const Level& level : levels) largest = std::max(largest, level.block_factor);
  return largest;
}

// Blocks are kept four lanes apart, the channels and a lane that is never read,
// so that the sums of a block run as one vector.
constexpr int kLanes = 4;

#if defined(__SSE2__)
inline __m128i LoadBlock(const uint32_t* v) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
}
inline void StoreBlock(uint32_t* v, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), x);
}
#endif

// Blocks of 2 straight from the bytes.
template <class B, int kPlanes>
void PairBlocks(const uint8_t* row, int64_t pairs, B* p, B* r) {
  // R weighs the two samples by 1 and 3: samples 10 and 20 give P = 30 and R = 10 + 60 = 70.
  for (int64_t m = 0; m < pairs; ++m) {
    const uint8_t* px = row + 2 * m * kPlanes;
    B s0[kLanes] = {px[0], px[1], px[2], 0};
    B s1[kLanes] = {px[kPlanes], px[kPlanes + 1], px[kPlanes + 2], 0};
    for (int c = 0; c < kLanes; ++c) {
      p[kLanes * m + c] = s0[c] + s1[c];
      r[kLanes * m + c] = s0[c] + 3 * s1[c];
    }
  }
}

// Blocks of 2b from the `count` blocks of b (count even).
template <class B>
void DoubleBlocks(const B* p, const B* r, int64_t count, int64_t b, B* p2, B* r2) {
  // Moving the second half b samples along raises each of its weights by 2b, hence the shifted P.
  // Samples 1, 2, 3, 4 have pairs P = 3, 7 and R = 7, 15, so the block of 4 gets R = 7 + 15 + 4 *
  // 7 = 50, the same as 1 + 6 + 15 + 28.
  const int shift = PowerOfTwoLog(static_cast<uint64_t>(2 * b));
  for (int64_t m = 0; m < count / 2; ++m) {
    const B* p0 = p + kLanes * 2 * m;
    const B* r0 = r + kLanes * 2 * m;
    for (int c = 0; c < kLanes; ++c) {
      p2[kLanes * m + c] = p0[c] + p0[kLanes + c];
      r2[kLanes * m + c] = r0[c] + r0[kLanes + c] + static_cast<B>(p0[kLanes + c] << shift);
    }
  }
}

// The level of factor f from the 2n blocks of f / 2.
template <class T, class B>
void OutputsFromBlocks(const B* p, const B* r, int64_t n, int64_t f, T* out) {
  // The differences of R may pass below zero on the way; unsigned wrap-around cancels once the P
  // term is added, provided the final sum fits T. Narrowing 64-bit blocks to a 32-bit T is exact
  // for the same reason, whereas widening needs blocks that have not wrapped.
  const int shift = PowerOfTwoLog(static_cast<uint64_t>(f));
  auto at = [&](const B* v, int64_t block, int c) -> T {
    return block >= 0 && block < 2 * n ? static_cast<T>(v[kLanes * block + c]) : T{0};
  };
  // Used where a window leaves the row: output 0 reaches for block -1 and output n - 1 for block
  // 2n. With f = 4, n = 1 and four samples of 1, both blocks have P = 2 and R = 4, giving 4 - 4 +
  // 4 * (2 + 2 * 2) = 24, the sum of the weights 5, 7, 7, 5.
  auto edge = [&](int64_t j) {
    for (int c = 0; c < kChannels; ++c) {
      const T pf = at(p, 2 * j, c) + 2 * at(p, 2 * j + 1, c) + at(p, 2 * j + 2, c);
      out[kChannels * j + c] =
          static_cast<T>(at(r, 2 * j - 1, c) + at(r, 2 * j, c) - at(r, 2 * j + 1, c) -
                         at(r, 2 * j + 2, c) + (pf << shift));
    }
  };
  edge(0);
  int64_t j = 1;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, uint32_t> && std::is_same_v<B, uint32_t>) {
    // Each store writes a lane into the next output, which is written after it.
    // Neighbouring outputs share two blocks: the right pair of output j is the
    // left pair of j + 1, and block 2j + 2 is the next output's block 2j.
    const __m128i count = _mm_cvtsi32_si128(shift);
    // Stopping before output n - 1 keeps the four-lane stores inside the row: the last one spills
    // into that output, which edge then overwrites.
    if (j + 1 < n) {
      __m128i left = _mm_add_epi32(LoadBlock(r + kLanes), LoadBlock(r + 2 * kLanes));
      __m128i even = LoadBlock(p + 2 * kLanes);
      for (; j + 1 < n; ++j) {
        const uint32_t* pj = p + kLanes * (2 * j + 1);
        const uint32_t* rj = r + kLanes * (2 * j + 1);
        const __m128i odd = LoadBlock(pj), next_even = LoadBlock(pj + kLanes);
        const __m128i right = _mm_add_epi32(LoadBlock(rj), LoadBlock(rj + kLanes));
        const __m128i pf = _mm_add_epi32(_mm_add_epi32(even, odd), _mm_add_epi32(odd, next_even));
        StoreBlock(out + kChannels * j,
                   _mm_add_epi32(_mm_sub_epi32(left, right), _mm_sll_epi32(pf, count)));
        left = right;
        even = next_even;
      }
    }
  }
#endif
  // Takes the interior outputs for the other type combinations or without SSE2; after the vector
  // loop j is already n - 1 and nothing is left. The spare lane is computed but not copied, since
  // out is packed by kChannels.
  for (; j + 1 < n; ++j) {
    const B* pj = p + kLanes * (2 * j);
    const B* rj = r + kLanes * (2 * j - 1);
    T v[kLanes];
    for (int c = 0; c < kLanes; ++c) {
      const T pf = static_cast<T>(pj[c]) + 2 * static_cast<T>(pj[kLanes + c]) +
                   static_cast<T>(pj[2 * kLanes + c]);
      v[c] = static_cast<T>(static_cast<T>(rj[c]) + static_cast<T>(rj[kLanes + c]) -
                            static_cast<T>(rj[2 * kLanes + c]) -
                            static_cast<T>(rj[3 * kLanes + c]) + (pf << shift));
    }
    for (int c = 0; c < kChannels; ++c) out[kChannels * j + c] = v[c];
  }
  // Has to follow the loops, because it repairs the lane spilled by the last vector store. With n
  // = 1 the first edge call has already covered both ends.
  if (n > 1) edge(n - 1);
}

#if defined(__SSE2__)

// The loads read 8 bytes from a pair; the last pair of a 3-byte row, whose
// loads would leave the row, takes the scalar way.
template <>
void PairBlocks<uint32_t, 3>(const uint8_t* row, int64_t pairs, uint32_t* p, uint32_t* r) {
  const __m128i zero = _mm_setzero_si128();
  for (int64_t m = 0; m + 1 < pairs; ++m) {
    const __m128i a = LoadWide(row + 6 * m);
    // Six bytes are three 16-bit lanes, so b starts at the pair's second pixel. Its fourth lane
    // mixes in unrelated bytes, which is harmless as that lane never reaches an output. The 16-bit
    // sums peak at 4 * 255 = 1020 before they are widened.
    const __m128i b = _mm_srli_si128(a, 6);
    const __m128i sum = _mm_add_epi16(a, b);
    StoreBlock(p + kLanes * m, _mm_unpacklo_epi16(sum, zero));
    StoreBlock(r + kLanes * m, _mm_unpacklo_epi16(_mm_add_epi16(sum, _mm_add_epi16(b, b)), zero));
  }
  // Needs at least one pair, which a width divisible by f >= 4 guarantees.
  const int64_t last = pairs - 1;
  const uint8_t* px = row + 6 * last;
  for (int c = 0; c < kChannels; ++c) {
    p[kLanes * last + c] = uint32_t{px[c]} + px[3 + c];
    r[kLanes * last + c] = uint32_t{px[c]} + 3u * px[3 + c];
  }
}

// A pair of 4-byte pixels is exactly the 8 bytes loaded, so the last pair needs no scalar tail.
// Byte 3 of the pixels travels along in the spare lane.
template <>
void PairBlocks<uint32_t, 4>(const uint8_t* row, int64_t pairs, uint32_t* p, uint32_t* r) {
  const __m128i zero = _mm_setzero_si128();
  for (int64_t m = 0; m < pairs; ++m) {
    const __m128i a = LoadWide(row + 8 * m);
    const __m128i b = _mm_srli_si128(a, 8);
    const __m128i sum = _mm_add_epi16(a, b);
    StoreBlock(p + kLanes * m, _mm_unpacklo_epi16(sum, zero));
    StoreBlock(r + kLanes * m, _mm_unpacklo_epi16(_mm_add_epi16(sum, _mm_add_epi16(b, b)), zero));
  }
}

template <>
void DoubleBlocks<uint32_t>(const uint32_t* p, const uint32_t* r, int64_t count, int64_t b,
                            uint32_t* p2, uint32_t* r2) {
  const __m128i shift = _mm_cvtsi32_si128(PowerOfTwoLog(static_cast<uint64_t>(2 * b)));
  for (int64_t m = 0; m < count / 2; ++m) {
    const __m128i p0 = LoadBlock(p + 2 * kLanes * m), p1 = LoadBlock(p + 2 * kLanes * m + kLanes);
    const __m128i r0 = LoadBlock(r + 2 * kLanes * m), r1 = LoadBlock(r + 2 * kLanes * m + kLanes);
    StoreBlock(p2 + kLanes * m, _mm_add_epi32(p0, p1));
    StoreBlock(r2 + kLanes * m, _mm_add_epi32(_mm_add_epi32(r0, r1), _mm_sll_epi32(p1, shift)));
  }
}
#endif

template <class B, int kPlanes>
void FilterRowByBlocksOf(const uint8_t* row, int32_t width, const std::vector<Level>& levels,
                         int64_t band_row, B* scratch) {
  const int32_t largest = LargestBlockFactor(levels);
  const int64_t half_lanes = int64_t{width} / 2 * kLanes;
  // The second buffer first receives blocks of 4, half as many as the pairs, so its P and R parts
  // are half as long. For width 16 the parts start at 0, 32, 64 and 80 and end at 96, the count
  // BlockScratchElements returns.
  B* buffers[2][2] = {{scratch, scratch + half_lanes},
                      {scratch + 2 * half_lanes, scratch + 2 * half_lanes + half_lanes / 2}};
  int in = 0;
  PairBlocks<B, kPlanes>(row, width / 2, buffers[0][0], buffers[0][1]);
  int64_t count = width / 2;
  for (int64_t f = 4; f <= largest; f *= 2) {
    const B* p = buffers[in][0];
    const B* r = buffers[in][1];
    // No early exit on a match: levels that have reached the same width but differ in height share
    // a factor, and each has its own band to fill.
    for (const Level& level : levels) {
      if (level.block_factor != f) continue;
      if (level.narrow) {
        OutputsFromBlocks<uint32_t, B>(p, r, count / 2, f,
                                       level.band32.data() + band_row * level.lanes);
      } else {
        OutputsFromBlocks<uint64_t, B>(p, r, count / 2, f,
                                       level.band64.data() + band_row * level.lanes);
      }
    }
    // Leaving here skips a merge nobody reads, one that could also overflow 32-bit blocks after
    // the widest narrow factor.
    if (f == largest) break;
    DoubleBlocks<B>(p, r, count, f / 2, buffers[1 - in][0], buffers[1 - in][1]);
    in = 1 - in;
    count /= 2;
  }
}

}  // namespace

// The largest factor decides the element type for the whole row, so a single level above the limit
// moves the narrow levels to 64-bit blocks too.
int64_t BlockScratchElements(const std::vector<Level>& levels, int32_t width, bool* wide) {
  const int32_t largest = LargestBlockFactor(levels);
  *wide = largest > kWidestNarrowFactor;
  if (largest == 0) return 0;
  return int64_t{width} / 2 * 3 * kLanes;
}

void FilterRowByBlocks(const uint8_t* row, int32_t planes, int32_t width,
                       const std::vector<Level>& levels, int64_t band_row, uint32_t* scratch32,
                       uint64_t* scratch64) {
  // A non-null scratch64 wins over scratch32, so it must be null when 32-bit scratch was allotted.
  if (scratch64) {
    if (planes == 4)
      return FilterRowByBlocksOf<uint64_t, 4>(row, width, levels, band_row, scratch64);
    return FilterRowByBlocksOf<uint64_t, 3>(row, width, levels, band_row, scratch64);
  }
  if (planes == 4) return FilterRowByBlocksOf<uint32_t, 4>(row, width, levels, band_row, scratch32);
  FilterRowByBlocksOf<uint32_t, 3>(row, width, levels, band_row, scratch32);
}

}  // namespace mipchain
