#include "dxt/bc1_encoder.h"

#include "dxt/bc1_color.h"
#include "dxt/bc1_encoder_paths.h"
#include "dxt/bc1_fit.h"
#include "dxt/bc1_single_color.h"
#include "dxt/bc1_texels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Two bits per block position, 3 where the position's bit in mask is set.
uint32_t ThreeWhere(uint32_t mask) {
  uint32_t x = mask & 0xFFFF;
  x = (x | (x << 8)) & 0x00FF00FF;
  x = (x | (x << 4)) & 0x0F0F0F0F;
  x = (x | (x << 2)) & 0x33333333;
  x = (x | (x << 1)) & 0x55555555;
  return x * 3;
}

// The 16 weights (0..3) two bits each, weight i at bits 2i and 2i+1.
uint32_t PackWeights(const int16_t* w) {
#if defined(__SSE2__)
  const __m128i b = _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(w) + 1));
  // Byte pairs, then 16-bit and 32-bit halves, folded onto each other.
  __m128i v = _mm_and_si128(_mm_or_si128(b, _mm_srli_epi16(b, 6)), _mm_set1_epi16(0x0F));
  v = _mm_and_si128(_mm_or_si128(v, _mm_srli_epi32(v, 12)), _mm_set1_epi32(0xFF));
  v = _mm_or_si128(v, _mm_srli_epi64(v, 24));
  const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(v)) & 0xFFFF;
  const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8))) & 0xFFFF;
  return low | (high << 16);
#else
  uint32_t weights = 0;
  for (int i = 0; i < 16; ++i) weights |= static_cast<uint32_t>(w[i]) << (2 * i);
  return weights;
#endif
}

// Writes the block in the order the format demands: four-colour mode needs
// colour 0 > colour 1 and three-colour mode colour 0 <= colour 1; swapping the
// endpoints and renaming the indices gives the same palette. Packed texel i
// (block position pos[i]) takes palette index byWeight[w[i]]; positions outside
// validMask are written as index 3.
void Emit(const Bc1Endpoints& e, Bc1Mode mode, const uint8_t byWeight[4], const int16_t* w,
          const uint8_t* pos, int count, uint32_t validMask, uint8_t out[8]) {
  const uint16_t a = Bc1Pack565(e.c0);
  const uint16_t b = Bc1Pack565(e.c1);
  const bool four = mode == Bc1Mode::kFour;
  // Four equal entries take three-colour mode's order and index 0 throughout. Chosen
  // without branches: the endpoints' order after the fit follows no pattern.
  const bool same = four && a == b;
  const bool swap = !same && (four ? a < b : a > b);
  const uint16_t c0 = swap ? b : a;
  const uint16_t c1 = swap ? a : b;
  uint32_t bytes = static_cast<uint32_t>(byWeight[0]) | static_cast<uint32_t>(byWeight[1]) << 8 |
                   static_cast<uint32_t>(byWeight[2]) << 16 |
                   static_cast<uint32_t>(byWeight[3]) << 24;
  // Low bit of each byte below 2.
  const uint32_t belowTwo = ((bytes >> 1) & 0x01010101u) ^ 0x01010101u;
  bytes ^= swap ? (four ? 0x01010101u : belowTwo) : 0u;
  bytes = same ? 0u : bytes;
  const uint32_t index[4] = {bytes & 0xFF, (bytes >> 8) & 0xFF, (bytes >> 16) & 0xFF, bytes >> 24};
  uint32_t word = 0;
  if (count == 16) {
    // Every texel in place: the weights packed two bits each, then each weight's
    // positions found by its bit pattern and given its index.
    const uint32_t weights = PackWeights(w);
    const uint32_t lo = weights & 0x55555555u, hi = (weights >> 1) & 0x55555555u;
    const uint32_t notLo = lo ^ 0x55555555u, notHi = hi ^ 0x55555555u;
    word = (notHi & notLo) * index[0] + (notHi & lo) * index[1] + (hi & notLo) * index[2] +
           (hi & lo) * index[3];
  } else {
    word = ThreeWhere(~validMask);
    for (int i = 0; i < count; ++i) word |= index[w[i]] << (2 * pos[i]);
  }
  out[0] = static_cast<uint8_t>(c0);
  out[1] = static_cast<uint8_t>(c0 >> 8);
  out[2] = static_cast<uint8_t>(c1);
  out[3] = static_cast<uint8_t>(c1 >> 8);
  for (int j = 0; j < 4; ++j) out[4 + j] = static_cast<uint8_t>(word >> (8 * j));
}

bool AllOneColor(const Bc1Texels& t) {
#if defined(__SSE2__)
  if (t.count == 16) {
    const int16_t* channels[3] = {t.r, t.g, t.b};
    __m128i same = _mm_set1_epi8(-1);
    for (const int16_t* c : channels) {
      const __m128i first = _mm_set1_epi16(c[0]);
      for (int h = 0; h < 2; ++h) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c) + h);
        same = _mm_and_si128(same, _mm_cmpeq_epi16(v, first));
      }
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
  }
#endif
  for (int i = 1; i < t.count; ++i) {
    if (t.r[i] != t.r[0] || t.g[i] != t.g[0] || t.b[i] != t.b[0]) return false;
  }
  return true;
}

}  // namespace

void EncodeBc1BlocksWith(const Bc1Kernels& kernels, const uint8_t* rgba, const uint32_t* validMasks,
                         int count, uint8_t* out) {
  static constexpr uint8_t kNone[4] = {};
  static constexpr int16_t kFirst[16] = {};
  // Palette index of each weight (bc1_kernels.h).
  static constexpr uint8_t kFourByWeight[4] = {1, 3, 2, 0};
  static constexpr uint8_t kThreeByWeight[4] = {1, 2, 0, 0};
  Bc1Texels t[kBc1FitBlocks];
  const Bc1Texels* toFit[kBc1FitBlocks];
  int fitBlock[kBc1FitBlocks];
  uint32_t masks[kBc1FitBlocks];
  Bc1Fit fits[kBc1FitBlocks];
  for (int first = 0; first < count; first += kBc1FitBlocks) {
    const int n = count - first < kBc1FitBlocks ? count - first : kBc1FitBlocks;
    int fitting = 0;
    for (int b = 0; b < n; ++b) {
      const int block = first + b;
      masks[b] = (validMasks ? validMasks[block] : kAllTexels) & kAllTexels;
      uint8_t* o = out + 8 * block;
      if (GatherBc1Texels(rgba + 64 * block, masks[b], &t[b]) == 0) {
        Emit(Bc1Endpoints{}, Bc1Mode::kThree, kNone, nullptr, nullptr, 0, 0, o);
      } else if (AllOneColor(t[b])) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(t[b].r[0]), static_cast<uint8_t>(t[b].g[0]),
                                static_cast<uint8_t>(t[b].b[0])};
        const Bc1SingleColorFit fit = FitBc1SingleColor(rgb);
        const uint8_t byWeight[4] = {fit.index, fit.index, fit.index, fit.index};
        Emit(fit.ends, fit.mode, byWeight, kFirst, t[b].pos, t[b].count, masks[b], o);
      } else {
        toFit[fitting] = &t[b];
        fitBlock[fitting++] = b;
      }
    }
    FitBc1Blocks(toFit, fitting, kernels, fits);
    for (int i = 0; i < fitting; ++i) {
      const int b = fitBlock[i];
      const Bc1Fit& fit = fits[i];
      Emit(fit.ends, fit.mode, fit.mode == Bc1Mode::kFour ? kFourByWeight : kThreeByWeight, fit.w,
           t[b].pos, t[b].count, masks[b], out + 8 * (first + b));
    }
  }
}

void EncodeBc1BlockWith(const Bc1Kernels& kernels, const uint8_t rgba[64], uint32_t validMask,
                        uint8_t out[8]) {
  EncodeBc1BlocksWith(kernels, rgba, &validMask, 1, out);
}

void EncodeBc1Block(const uint8_t rgba[64], uint32_t validMask, uint8_t out[8]) {
  EncodeBc1BlockWith(Bc1KernelsFor(FastestBc1Kernel()), rgba, validMask, out);
}

void EncodeBc1Blocks(const uint8_t* rgba, const uint32_t* validMasks, int count, uint8_t* out) {
  EncodeBc1BlocksWith(Bc1KernelsFor(FastestBc1Kernel()), rgba, validMasks, count, out);
}
