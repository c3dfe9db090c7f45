// The per-texel loops of the BC1 fit, in interchangeable implementations (scalar,
// SSE2, AVX2, AVX-512). All of them compute exactly the same results: integer arithmetic,
// and float arithmetic in one fixed order, so the encoder's output does not depend
// on which one runs.
//
// A texel's weight w is its palette entry counted from colour 1: in four-colour mode
// the entry holds (w * colour 0 + (3 - w) * colour 1) / 3, w = 0..3; in three-colour
// mode (w * colour 0 + (2 - w) * colour 1) / 2, w = 0..2. Weight arrays hold 16
// entries, zero from the block's texel count on.
#pragma once

#include <cstdint>

#include "dxt/bc1_color.h"
#include "dxt/bc1_texels.h"

struct Bc1Kernels {
  // Summed squared error of endpoints e with each texel at its nearest entry (the
  // lowest weight on ties); writes the weights when w is not null.
  int (*error)(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int16_t* w);
  // errors[4 * c + m]: the error with channel c of colour m / 2 (0 or 1) moved by -1
  // (m even) or +1 (m odd); INT_MAX where the step leaves the channel's range.
  void (*neighbours)(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]);
  // Errors of the joint steps, INT_MAX where a step leaves a channel's range:
  // errors[4 * c + m] moves channel c of both colours, colour 0 by -1, +1, -1, +1
  // and colour 1 by -1, +1, +1, -1 for m = 0..3; errors[12 + m] moves all three
  // channels of colour m / 2 by -1 (m even) or +1 (m odd).
  void (*jointNeighbours)(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[16]);
  // Channel sums s[3] and products p[6] (rr, rg, rb, gg, gb, bb) over the texels.
  void (*moments)(const Bc1Texels& t, int s[3], int p[6]);
  // m = {sum w, sum w^2, sum w*r, sum w*g, sum w*b}.
  void (*weightMoments)(const Bc1Texels& t, const int16_t w[16], int m[5]);
  // Each texel's position along axis, scaled so that the extremes are 0 and steps,
  // rounded to a weight.
  void (*project)(const Bc1Texels& t, const float axis[3], int steps, int16_t w[16]);
  // error(t, e, mode, w) returned and neighbours(t, e, mode, errors) written, in one
  // call: the descent's pass from endpoints whose weights it does not know yet.
  int (*errorAndNeighbours)(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int16_t w[16],
                            int errors[12]);
  // Summed squared error of endpoints e with texel i at weight w[i], under a decoder
  // that rounds the interpolated entries: (w * colour 0 + (3 - w) * colour 1 + 1) / 3
  // in four-colour mode, (colour 0 + colour 1 + 1) / 2 in three-colour mode.
  int (*roundedError)(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, const int16_t w[16]);
  // Errors of the steps of two channels of one colour, INT_MAX where a step leaves
  // a channel's range: errors[4 * p + 2 * m + s] moves channels (red, green),
  // (green, blue), (red, blue) for p = 0, 1, 2 of colour m by -1 (s = 0) or +1.
  void (*pairSteps)(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]);
  // The lowest error below bound over every combination of -1, 0, +1 steps of the
  // six endpoint channels (the 728 besides e itself; combinations that leave a
  // channel's range are not candidates), with its endpoints in *out; the lowest
  // combination index of bc1_cube_search.h on ties. Where none is below bound:
  // bound, and *out = e. bound is at most 65535.
  int (*cube)(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
              Bc1Endpoints* out);
  // cube's answer over the combinations of bc1cube::kMoves (bc1_cube_search.h) alone:
  // the joint steps and the combinations that win most often.
  int (*moves)(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
               Bc1Endpoints* out);
  // Texels moved to another entry, four-colour mode, from the weights w of e (each
  // texel at its nearest entry). Of the moves of one texel by one weight, the four
  // that cost least at e (slot 2 * texel for down, + 1 for up; the lowest slot on
  // ties) are tried alone and in pairs of two texels; the weights so changed are
  // given their best endpoints among those within one step of e in every endpoint
  // channel (channel by channel: under fixed weights the error is a sum over them).
  // Returns the lowest such fixed-weight error below bound, with its endpoints in
  // *out: on ties the first of the single moves in the order taken, then of the
  // pairs (m, u), m < u, and in each channel the lowest (colour 0 step, colour 1
  // step) from (-1, -1). Where none is below bound: bound, *out untouched.
  int (*texelMoves)(const Bc1Texels& t, const Bc1Endpoints& e, const int16_t w[16], int bound,
                    Bc1Endpoints* out);
  // errors[i] = error(t, ends[i], mode, nullptr) for each of the n candidates (n >= 0),
  // in one call that loads the texels once and shares the reductions: the searches
  // that judge a list of endpoint pairs unrelated by single steps.
  void (*errorsOf)(const Bc1Texels& t, const Bc1Endpoints* ends, int n, Bc1Mode mode, int* errors);
};

enum class Bc1Kernel { kScalar, kSse2, kAvx2, kAvx512 };

bool Bc1KernelAvailable(Bc1Kernel kernel);
// The kernels of one implementation, which must be available.
const Bc1Kernels& Bc1KernelsFor(Bc1Kernel kernel);
// The fastest implementation the processor runs.
Bc1Kernel FastestBc1Kernel();
