/*
 * Does the block scoring and weight fitting with SSE2 registers, and compiles only when the x86
 * kernels are enabled. Error, Neighbours and ErrorsOf load the texels once per call and pass them
 * with packed palette entries to PaletteError, which handles four texels per register. The moment
 * functions reduce to Sum and Dot over 16-bit lanes, while Project works in floats. The functions
 * are published in a table, where a few slots hold scalar routines, and four of them also through
 * plain wrappers at the end.
 */
#include "dxt/bc1_kernel_impls.h"

#ifdef BC1_HAVE_X86_KERNELS

#include <climits>

#include "dxt/bc1_joint_steps.h"
#include "dxt/bc1_kernel_x86.h"

namespace {

using bc1x86::HorizontalSum;
using bc1x86::ValidLanes;

// Takes a where the mask is all ones and b where it is all zeros, so masks must come from
// whole-lane comparisons. SSE2 itself has no blend instruction.
inline __m128i Blend(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

struct Texels {
  __m128i rg[4], bz[4];  // four texels per register, one per 32-bit lane
};

inline Texels LoadTexels(const Bc1Texels& t) {
  Texels x;
  for (int j = 0; j < 4; ++j) {
    // These are aligned loads: t.rg and t.bz must start on 16-byte boundaries or the load faults.
    x.rg[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.rg) + j);
    x.bz[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.bz) + j);
  }
  return x;
}

// (r, g) and (b, 0) int16 pairs multiply-add to exact 32-bit squared distances (at
// most 3 * 255^2 per texel).
template <bool kWeights>
inline int PaletteError(const Texels& x, int count, __m128i rg, __m128i b, int entries,
                        int16_t* w) {
  // Each shuffle copies one 32-bit lane to all four, so prg[k] and pb[k] hold entry k ready to
  // compare with four texels at once.
  const __m128i prg[4] = {_mm_shuffle_epi32(rg, 0x00), _mm_shuffle_epi32(rg, 0x55),
                          _mm_shuffle_epi32(rg, 0xAA), _mm_shuffle_epi32(rg, 0xFF)};
  const __m128i pb[4] = {_mm_shuffle_epi32(b, 0x00), _mm_shuffle_epi32(b, 0x55),
                         _mm_shuffle_epi32(b, 0xAA), _mm_shuffle_epi32(b, 0xFF)};
  __m128i best[4], bestK[4];
  for (int j = 0; j < 4; ++j) bestK[j] = _mm_setzero_si128();
  for (int k = 0; k < entries; ++k) {
    const __m128i kk = _mm_set1_epi32(k);
    for (int j = 0; j < 4; ++j) {
      const __m128i d1 = _mm_sub_epi16(x.rg[j], prg[k]);
      const __m128i d2 = _mm_sub_epi16(x.bz[j], pb[k]);
      // Differences of (3, -4) in red and green and (2, 0) in blue give 25 + 4 = 29 in the texel's
      // lane.
      const __m128i d = _mm_add_epi32(_mm_madd_epi16(d1, d1), _mm_madd_epi16(d2, d2));
      // The first entry seeds best, so no sentinel distance is needed, and bestK already holds its
      // weight, 0.
      if (k == 0) {
        best[j] = d;
        continue;
      }
      // Strictly greater, so a tie keeps the lower weight, as in the scalar kernel.
      const __m128i closer = _mm_cmpgt_epi32(best[j], d);
      best[j] = Blend(closer, d, best[j]);
      if (kWeights) bestK[j] = Blend(closer, kk, bestK[j]);
    }
  }
  __m128i sum = _mm_setzero_si128();
  for (int j = 0; j < 4; ++j) {
    // Lanes at or past count are cleared here, so padding adds neither error nor a nonzero weight.
    const __m128i valid = ValidLanes(count, 4 * j);
    sum = _mm_add_epi32(sum, _mm_and_si128(best[j], valid));
    if (kWeights) bestK[j] = _mm_and_si128(bestK[j], valid);
  }
  if (kWeights) {
    // Packing narrows 32-bit lanes to int16 with saturation, which cannot alter weights of 0 to 3.
    // The two stores write all 16 weights and need no alignment of w.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_packs_epi32(bestK[0], bestK[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w) + 1, _mm_packs_epi32(bestK[2], bestK[3]));
  }
  return HorizontalSum(sum);
}

int Error(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int16_t* w) {
  const Texels x = LoadTexels(t);
  const __m128i rg =
      bc1x86::RedGreen(bc1x86::EndpointEntries(e, 0, mode), bc1x86::EndpointEntries(e, 1, mode));
  const __m128i b = bc1x86::EndpointEntries(e, 2, mode);
  const int entries = mode == Bc1Mode::kFour ? 4 : 3;
  // The template flag drops the weight tracking at compile time when the caller passes no array.
  return w ? PaletteError<true>(x, t.count, rg, b, entries, w)
           : PaletteError<false>(x, t.count, rg, b, entries, nullptr);
}

void Neighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]) {
  const Texels x = LoadTexels(t);
  // Entries of the unmoved endpoints are built once; each candidate then recomputes only the
  // channel it changes.
  const __m128i base[3] = {bc1x86::EndpointEntries(e, 0, mode), bc1x86::EndpointEntries(e, 1, mode),
                           bc1x86::EndpointEntries(e, 2, mode)};
  const int entries = mode == Bc1Mode::kFour ? 4 : 3;
  for (int j = 0; j < 12; ++j) {
    const int c = j / 4;
    int q0 = e.c0[c], q1 = e.c1[c];
    // The reference picks which endpoint moves while the other keeps its value. For j = 9, c is 2
    // and j % 4 is 1, so blue of c0 goes up by one.
    int& q = j % 4 < 2 ? q0 : q1;
    q += j % 2 ? 1 : -1;
    if (q < 0 || q > kBc1ChannelMax[c]) {
      errors[j] = INT_MAX;
      continue;
    }
    const int bits = kBc1ChannelBits[c];
    const __m128i moved = bc1x86::ChannelEntries(Bc1Expand(q0, bits), Bc1Expand(q1, bits), mode);
    // Red and green share a register, so a move in either one rebuilds the pair, while a blue move
    // pairs the two base channels again.
    const __m128i rg = bc1x86::RedGreen(c == 0 ? moved : base[0], c == 1 ? moved : base[1]);
    errors[j] = PaletteError<false>(x, t.count, rg, c == 2 ? moved : base[2], entries, nullptr);
  }
}

// Each candidate goes through the full Error, which reloads the texels and rebuilds all three
// channels.
void JointNeighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[16]) {
  bc1joint::JointNeighbours(
      e, [&](const Bc1Endpoints& n) { return Error(t, n, mode, nullptr); }, errors);
}

// Reads eight values, the first half for h = 0 and the second for h = 1. The load is unaligned
// because weight arrays carry no alignment promise.
inline __m128i Load16(const int16_t* v, int h) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v) + h);
}

// Sum over the 16 lanes of a * b.
inline int Dot(const int16_t* a, const int16_t* b) {
  return HorizontalSum(_mm_add_epi32(_mm_madd_epi16(Load16(a, 0), Load16(b, 0)),
                                     _mm_madd_epi16(Load16(a, 1), Load16(b, 1))));
}

inline int Sum(const int16_t* a) {
  // Multiplying by one makes the multiply-add widen neighbouring int16 values into 32-bit sums.
  const __m128i ones = _mm_set1_epi16(1);
  return HorizontalSum(
      _mm_add_epi32(_mm_madd_epi16(Load16(a, 0), ones), _mm_madd_epi16(Load16(a, 1), ones)));
}

// All 16 lanes count here too, so the result matches the texels alone only if the padding is zero.
void Moments(const Bc1Texels& t, int s[3], int p[6]) {
  s[0] = Sum(t.r);
  s[1] = Sum(t.g);
  s[2] = Sum(t.b);
  p[0] = Dot(t.r, t.r);
  p[1] = Dot(t.r, t.g);
  p[2] = Dot(t.r, t.b);
  p[3] = Dot(t.g, t.g);
  p[4] = Dot(t.g, t.b);
  p[5] = Dot(t.b, t.b);
}

void WeightMoments(const Bc1Texels& t, const int16_t w[16], int m[5]) {
  m[0] = Sum(w);
  m[1] = Dot(w, w);
  m[2] = Dot(w, t.r);
  m[3] = Dot(w, t.g);
  m[4] = Dot(w, t.b);
}

void Project(const Bc1Texels& t, const float axis[3], int steps, int16_t w[16]) {
  const __m128 ax = _mm_set1_ps(axis[0]), ay = _mm_set1_ps(axis[1]), az = _mm_set1_ps(axis[2]);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  __m128 proj[4];
  for (int j = 0; j < 4; ++j) {
    const __m128i rg = _mm_load_si128(reinterpret_cast<const __m128i*>(t.rg) + j);
    // Red sits in the low half of each lane and green in the high half; blue has a zero high half,
    // so its lane converts without masking.
    const __m128 r = _mm_cvtepi32_ps(_mm_and_si128(rg, low16));
    const __m128 g = _mm_cvtepi32_ps(_mm_srli_epi32(rg, 16));
    const __m128 b = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(t.bz) + j));
    proj[j] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, ax), _mm_mul_ps(g, ay)), _mm_mul_ps(b, az));
  }
  // Lanes past the texel count take texel 0's value, which leaves the extremes alone.
  const __m128 first = _mm_shuffle_ps(proj[0], proj[0], 0);
  __m128 lo = first, hi = first;
  for (int j = 0; j < 4; ++j) {
    const __m128 valid = _mm_castsi128_ps(ValidLanes(t.count, 4 * j));
    const __m128 v = _mm_or_ps(_mm_and_ps(valid, proj[j]), _mm_andnot_ps(valid, first));
    lo = _mm_min_ps(lo, v);
    hi = _mm_max_ps(hi, v);
  }
  // Swapping halves and then neighbours spreads the minimum to every lane: 4, 7, 2, 9 becomes 2,
  // 7, 2, 7 and then 2, 2, 2, 2. The subtraction below relies on lo being uniform.
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
  const float loS = _mm_cvtss_f32(lo), hiS = _mm_cvtss_f32(hi);
  // A flat projection gets scale 0 rather than a division by zero, and every weight becomes 0.
  const float scaleS = hiS > loS ? static_cast<float>(steps) / (hiS - loS) : 0.0f;
  const __m128 scale = _mm_set1_ps(scaleS), half = _mm_set1_ps(0.5f);
  const __m128 top = _mm_set1_ps(static_cast<float>(steps));
  __m128i s[4];
  for (int j = 0; j < 4; ++j) {
    // Adding a half before truncation rounds to nearest. With steps 3 and extremes 10 and 40, a
    // projection of 24 gives 1.4 + 0.5 = 1.9, hence weight 1.
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(proj[j], lo), scale), half);
    // Padding lanes still hold their own projections, which may lie outside lo to hi, so they are
    // masked to zero after conversion.
    s[j] = _mm_and_si128(_mm_cvttps_epi32(_mm_min_ps(v, top)), ValidLanes(t.count, 4 * j));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_packs_epi32(s[0], s[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w) + 1, _mm_packs_epi32(s[2], s[3]));
}

// Each texel's entry picked from the four by comparing its weight, eight texels per
// register; padding lanes are masked off before the squares.
int RoundedError(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, const int16_t w[16]) {
  const int d = mode == Bc1Mode::kFour ? 3 : 2;
  // Zero filling gives slot 3 a defined value when d is 2, since the loop below reads all four
  // slots in both modes.
  int16_t entry[3][4] = {};
  for (int c = 0; c < 3; ++c) {
    const int a8 = Bc1Expand(e.c0[c], kBc1ChannelBits[c]);
    const int b8 = Bc1Expand(e.c1[c], kBc1ChannelBits[c]);
    for (int k = 0; k <= d; ++k)
      entry[c][k] = static_cast<int16_t>((k * a8 + (d - k) * b8 + 1) / d);
  }
  const int16_t* channels[3] = {t.r, t.g, t.b};
  __m128i sum = _mm_setzero_si128();
  for (int h = 0; h < 2; ++h) {
    const __m128i wh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w) + h);
    // A lane is valid when its index is below the texels left for this half. With count 10 the
    // first half keeps all eight lanes and the second only lanes 0 and 1.
    const __m128i valid = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(t.count - 8 * h)),
                                          _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    __m128i is[4];
    for (int k = 0; k < 4; ++k)
      is[k] = _mm_cmpeq_epi16(wh, _mm_set1_epi16(static_cast<int16_t>(k)));
    for (int c = 0; c < 3; ++c) {
      __m128i v = _mm_setzero_si128();
      // At most one mask is set per lane, so OR-ing the masked entries selects one; a weight
      // outside 0 to 3 would select the value 0.
      for (int k = 0; k < 4; ++k)
        v = _mm_or_si128(v, _mm_and_si128(is[k], _mm_set1_epi16(entry[c][k])));
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(channels[c]) + h);
      const __m128i diff = _mm_and_si128(valid, _mm_sub_epi16(x, v));
      // Neighbouring texels' squares merge into one 32-bit lane, which is harmless because only
      // the grand total is returned.
      sum = _mm_add_epi32(sum, _mm_madd_epi16(diff, diff));
    }
  }
  return HorizontalSum(sum);
}

// The texels are loaded once for all the candidates.
void ErrorsOf(const Bc1Texels& t, const Bc1Endpoints* ends, int n, Bc1Mode mode, int* errors) {
  const Texels x = LoadTexels(t);
  const int entries = mode == Bc1Mode::kFour ? 4 : 3;
  for (int i = 0; i < n; ++i) {
    const Bc1Endpoints& e = ends[i];
    const __m128i rg =
        bc1x86::RedGreen(bc1x86::EndpointEntries(e, 0, mode), bc1x86::EndpointEntries(e, 1, mode));
    errors[i] =
        PaletteError<false>(x, t.count, rg, bc1x86::EndpointEntries(e, 2, mode), entries, nullptr);
  }
}

}  // namespace

// The order must match the fields of Bc1Kernels. The cube, moves and texel moves slots reuse the
// scalar routines.
const Bc1Kernels kBc1Sse2Kernels = {Error,
                                    Neighbours,
                                    JointNeighbours,
                                    Moments,
                                    WeightMoments,
                                    Project,
                                    Bc1ErrorThenNeighbours<Error, Neighbours>,
                                    RoundedError,
                                    Bc1Sse2PairSteps,
                                    Bc1ScalarCube,
                                    Bc1ScalarMoves,
                                    Bc1ScalarTexelMoves,
                                    ErrorsOf};

// The kernels above have internal linkage, so this wrapper and the three after it let other source
// files call them by name.
void Bc1Sse2Moments(const Bc1Texels& t, int s[3], int p[6]) {
  Moments(t, s, p);
}
void Bc1Sse2WeightMoments(const Bc1Texels& t, const int16_t w[16], int m[5]) {
  WeightMoments(t, w, m);
}
void Bc1Sse2Project(const Bc1Texels& t, const float axis[3], int steps, int16_t w[16]) {
  Project(t, axis, steps, w);
}
int Bc1Sse2RoundedError(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                        const int16_t w[16]) {
  return RoundedError(t, e, mode, w);
}

#endif  // BC1_HAVE_X86_KERNELS
