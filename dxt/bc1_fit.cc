#include "dxt/bc1_fit.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "dxt/bc1_cluster_fit.h"
#include "dxt/bc1_joint_steps.h"
#include "dxt/bc1_kernel_impls.h"
#include "dxt/bc1_pair_steps.h"
#include "dxt/bc1_single_color.h"
#include "dxt/bc1_step_choice.h"

// This file is compiled twice (dxt/CMakeLists.txt): as it is, and with BC1_FIT_AVX2
// defined, where the fit below is built for processors with AVX2 and named
// FitBc1BlocksForAvx2. What it includes stays as compiled for any processor, and
// neither build forms fused multiply-adds (-ffp-contract=off), so the two compute the
// same results. The kernel tables that need AVX2 anyway run the second build: 2-3%
// faster in bench/bc1_quality_bench on an AVX-512 processor, with the hot path kept
// together (BC1_HOT, bc1_kernel_impls.h).
#ifdef BC1_FIT_AVX2
#pragma GCC target("avx2")
#endif

namespace {

// Chosen by measurement on photographs (bench/bc1_quality_bench.cc: every level the
// tiler writes): one least-squares round; the descent runs until no step helps (the
// passes are a bound that photographs do not reach: +0.18 dB over one pass), and blocks
// whose error is at least kJointMinError try the joint steps where no single step helps
// (from 400: +0.023 dB over none at 3% of the speed; from 100, in the full benchmark
// pooled, another +0.025 dB truncating and +0.018 rounding for about 10%; from 50
// truncation gains 0.008 dB more and rounding loses 0.002). Where no joint step helps
// either, blocks whose error is at least kPairStepMinError try the steps of two
// channels of one colour (bc1_kernels.h, pairSteps). Full benchmark, pooled, over
// the encoder without them: from 400 +0.006 dB truncating and rounding for 1-2% of
// the single-thread speed on bc1_quality_bench --quick, but 6% (AVX-512) and 5% (AVX2)
// over the full sets, which took the AVX2 table below stb_dxt HIGHQUAL's speed; from
// 200 +0.010 dB; from 100 +0.015 truncating, +0.012 rounding. Off (kPairStepMinError
// above any block's error) until the descent is fast enough to pay for them.
// Three-colour mode rarely wins on blocks whose four-colour error is small (from 300 on
// it adds 0.005 dB over 1500 at no measurable cost; on every block another 0.003 dB at
// a sixth of the speed), and is refined only when its start comes within 10% of the
// four-colour result.
// Near-flat blocks (four-colour error below kFlatMaxError, squared distance of the
// colours to their mean below kFlatSpreadPercent of that error) also try every texel
// at one interpolated entry (bc1_single_color.h, FitBc1MeanColor): that entry reaches
// colours no endpoint value does, a basin the descent from the principal axis does not
// find. It is taken as it is, where it beats the descended result by 3 x the truncating
// plus the rounding decoder's error. Full bc1_quality_bench, pooled, dB truncating /
// rounding / exact over the one-colour fit of the mean colour rounded to 8 bits, judged
// by truncating plus rounding error, from a spread below 60% (41.956 / 41.847 /
// 41.906): the pair chosen from the sums for that judge, from 60% +0.010 / +0.006 /
// +0.009; from 80% +0.016 / +0.017 / +0.016; from 100% +0.017 / +0.023 / +0.018 (the
// spread bounds the one-entry error from below, so higher gates find nothing more; an
// error gate of 150 +0.001). x stb_dxt HIGHQUAL on the AVX-512 table (full sets,
// medians of three or four rotated rounds, one session): from 60% 1.115, from 80%
// 1.095, from 100% 1.070. From 80%: the rest costs more speed than it gains under
// truncation. Judged by 1 x
// truncating: +0.009 / +0.037; 2 x +0.015 / +0.028; 5 x +0.019 / +0.016; truncation
// alone +0.020 / -0.015. Descended from where it comes within 2 x of the descended
// error: +0.001 more.
constexpr int kRounds = 1;
constexpr int kPerturbPasses = 16;
constexpr int kJointMinError = 100;
constexpr int kPairStepMinError = INT_MAX;
constexpr int kThreeColourMinError = 300;
constexpr int kThreeColourPercent = 110;
constexpr int kFlatMaxError = 100;
constexpr int kFlatSpreadPercent = 80;
// Blocks whose error is at least kClusterMinError after the descent take the starts
// of the ordering search, those within kClusterStartPercent of the error so far. The
// search costs about 300 ns a block; in the full bench/bc1_quality_bench, pooled
// over its sets, with joint steps from 100: from 3200 +0.009 dB truncating and rounding
// for 4% of the single-thread speed (from 1600 +0.014 dB for 9%, from 800 +0.020 dB
// for 15%, which take the encoder too close to stb_dxt HIGHQUAL's speed).
constexpr int kClusterMinError = 3200;
constexpr int kClusterStartPercent = 150;
constexpr int kLineCandidates = 4 * kBc1LineSteps;

// Three channels in the first three lanes of a register (SSE2 or wider): each lane's
// arithmetic is the one a channel's own would be, so the results are the same.
using Doubles3 = double __attribute__((vector_size(32)));
using Floats3 = float __attribute__((vector_size(16)));
using Ints3 = int __attribute__((vector_size(16)));

// Direction of largest spread of the colours: the covariance (exact, from integer
// moments) squared and applied to its row of largest variance, which makes the
// covariance's cube act on a unit vector. Higher powers moved the photo benchmark's
// PSNR by less than 0.002 dB: the descent that follows makes up for the rest.
BC1_HOT void PrincipalAxis(const Bc1Texels& t, const int s[3], const int p[6], float axis[3]) {
  const int n = t.count;
  const int c[6] = {n * p[0] - s[0] * s[0], n * p[1] - s[0] * s[1], n * p[2] - s[0] * s[2],
                    n * p[3] - s[1] * s[1], n * p[4] - s[1] * s[2], n * p[5] - s[2] * s[2]};
  // The covariance's columns, which are its rows.
  const Doubles3 col[3] = {__builtin_convertvector(Ints3{c[0], c[1], c[2], 0}, Doubles3),
                           __builtin_convertvector(Ints3{c[1], c[3], c[4], 0}, Doubles3),
                           __builtin_convertvector(Ints3{c[2], c[4], c[5], 0}, Doubles3)};
  const int row = c[0] >= c[3] && c[0] >= c[5] ? 0 : (c[3] >= c[5] ? 1 : 2);
  const Doubles3 v = col[row];
  // The square's columns, then the square applied to v.
  Doubles3 sq[3];
  for (int j = 0; j < 3; ++j) sq[j] = col[0] * col[j][0] + col[1] * col[j][1] + col[2] * col[j][2];
  const Doubles3 xyz = sq[0] * v[0] + sq[1] * v[1] + sq[2] * v[2];
  double m = xyz[0] < 0 ? -xyz[0] : xyz[0];
  for (int c3 = 1; c3 < 3; ++c3) {
    const double a = xyz[c3] < 0 ? -xyz[c3] : xyz[c3];
    m = a > m ? a : m;
  }
  if (!(m > 0.0)) {
    // Spread too small to show a direction: any one will do.
    axis[0] = axis[1] = axis[2] = 1.0f;
    return;
  }
  const Floats3 a = __builtin_convertvector(xyz * (1.0 / m), Floats3);
  for (int k = 0; k < 3; ++k) axis[k] = a[k];
}

// Least-squares endpoints for fixed weights, rounded to 5:6:5. With d the weight of
// colour 0 (3 or 2) the normal equations stay in integers.
// m: the weights' moments (bc1_kernels.h, weightMoments).
BC1_HOT Bc1Endpoints LeastSquaresEndpoints(const Bc1Texels& t, const int sum[3], const int m[5],
                                           Bc1Mode mode) {
  const int d = mode == Bc1Mode::kFour ? 3 : 2;
  const int aa = m[1];
  const int ab = d * m[0] - m[1];
  const int bb = t.count * d * d - 2 * d * m[0] + m[1];
  const int det = aa * bb - ab * ab;
  const Ints3 ax = {m[2], m[3], m[4], 0};
  const Ints3 s = {sum[0], sum[1], sum[2], 0};
  Floats3 a, b;
  if (det) {
    const float scale = static_cast<float>(d) / static_cast<float>(det);
    const Ints3 bx = d * s - ax;
    a = __builtin_convertvector(ax * bb - bx * ab, Floats3) * scale;
    b = __builtin_convertvector(bx * aa - ax * ab, Floats3) * scale;
  } else {
    a = b = __builtin_convertvector(s, Floats3) * (1.0f / static_cast<float>(t.count));
  }
  static constexpr Floats3 kToQ = {kBc1ChannelMax[0] / 255.0f, kBc1ChannelMax[1] / 255.0f,
                                   kBc1ChannelMax[2] / 255.0f, 0.0f};
  a = a < 0.0f ? 0.0f : (a > 255.0f ? 255.0f : a);
  b = b < 0.0f ? 0.0f : (b > 255.0f ? 255.0f : b);
  const Ints3 q0 = __builtin_convertvector(a * kToQ + 0.5f, Ints3);
  const Ints3 q1 = __builtin_convertvector(b * kToQ + 0.5f, Ints3);
  Bc1Endpoints ends;
  for (int c = 0; c < 3; ++c) {
    ends.c0[c] = q0[c];
    ends.c1[c] = q1[c];
  }
  return ends;
}

// Alternates least-squares endpoints for fixed weights with exact nearest-entry
// weights, from the weights in fit->w, keeping the best.
BC1_HOT void Alternate(const Bc1Texels& t, const Bc1Kernels& k, const int sum[3], Bc1Fit* fit) {
  fit->error = INT_MAX;
  alignas(16) int16_t w[16];
  std::memcpy(w, fit->w, sizeof w);
  for (int round = 0; round < kRounds; ++round) {
    int m[5];
    k.weightMoments(t, w, m);
    const Bc1Endpoints ends = LeastSquaresEndpoints(t, sum, m, fit->mode);
    const int err = k.error(t, ends, fit->mode, w);
    if (err >= fit->error) break;
    fit->ends = ends;
    fit->error = err;
    std::memcpy(fit->w, w, sizeof w);
    if (err == 0) break;
  }
}

// The lower error of the two steps of two channels of one colour (bc1_pair_steps.h)
// whose single steps (errors, bc1_kernels.h, neighbours) sum to the least, the lower
// slot first on ties; INT_MAX where both leave the channels' range. Those two hold
// most of what the best of all twelve tells about the cube, at a sixth of the cost.
BC1_HOT int NearestPairStep(const Bc1Texels& t, const Bc1Kernels& k, const Bc1Fit& fit,
                            const int errors[12]) {
  int64_t first = INT64_MAX, second = INT64_MAX;
  int a = -1, b = -1;
  for (int j = 0; j < 12; ++j) {
    const int colour = (j / 2) % 2, up = j % 2;
    const int x = errors[4 * bc1pair::kChannels[j / 4][0] + 2 * colour + up];
    const int y = errors[4 * bc1pair::kChannels[j / 4][1] + 2 * colour + up];
    if (x == INT_MAX || y == INT_MAX) continue;
    const int64_t sum = static_cast<int64_t>(x) + y;
    if (sum < first) {
      second = first;
      b = a;
      first = sum;
      a = j;
    } else if (sum < second) {
      second = sum;
      b = j;
    }
  }
  int nearest = INT_MAX;
  const int chosen[2] = {a, b};
  for (const int j : chosen) {
    Bc1Endpoints moved;
    if (j < 0 || !bc1pair::Step(fit.ends, j, &moved)) continue;
    const int err = k.error(t, moved, fit.mode, nullptr);
    nearest = err < nearest ? err : nearest;
  }
  return nearest;
}

enum class CubeTry { kSkipped, kNothing, kMoved };

// The search from a stall of the four-colour descent at errors up to 65535: the cube
// (bc1_kernels.h, cube) from kBc1CubeMinError, where a step of two channels of one
// colour comes within kBc1CubePairPercent of the error (elsewhere it seldom helps, and
// the call is skipped); below that, from kBc1MovesMinError, the moves. kNothing where
// none of their combinations helps (so no joint step does); kMoved with *fit at the
// better endpoints. Kept out of the descent's loop, which every block runs.
__attribute__((noinline)) CubeTry TryCube(const Bc1Texels& t, const Bc1Kernels& k,
                                          const int errors[12], Bc1Fit* fit) {
  Bc1Endpoints moved;
  int err;
  if (fit->error >= kBc1CubeMinError) {
    const int nearest = NearestPairStep(t, k, *fit, errors);
    if (static_cast<int64_t>(nearest) * 100 >=
        static_cast<int64_t>(fit->error) * (100 + kBc1CubePairPercent)) {
      return CubeTry::kSkipped;
    }
    err = k.cube(t, fit->ends, fit->mode, fit->error, &moved);
  } else {
    err = k.moves(t, fit->ends, fit->mode, fit->error, &moved);
  }
  if (err >= fit->error) return CubeTry::kNothing;
  fit->ends = moved;
  fit->error = err;
  return CubeTry::kMoved;
}

// Descent over the steps of one endpoint channel by one, each candidate judged by its
// exact error with weights chosen anew: this leaves the local minimum the alternation
// stops in. A pass takes the steps that help on their own all at once when that beats
// the best single step; where no single step helps, the best joint step
// (bc1_kernels.h) that does. It stops where none helps. With errorKnown false, fit->ends
// are taken as they are and their error and weights found by the first pass; a pass
// from endpoints whose weights are not known finds them with its neighbours, so the
// descent ends with them known wherever it ends because no step helps. With cube, the
// first stall at an error from kBc1CubeMinError to 65535 may try every combination of
// steps (bc1_kernels.h, cube) in place of the joint steps and the steps of two
// channels, which it holds, and one from kBc1MovesMinError below that the moves
// (bc1_kernels.h, moves) in place of the joint steps, which they hold (TryCube); where
// the cube is skipped, and at later stalls, the joint steps and those of two channels
// go on. With cube too, the first stall of the four-colour descent where no joint step
// helps either, at an error of at least kBc1TexelMovesMinError, tries the texel moves
// (bc1_kernels.h, texelMoves). Perturb descends one block, PerturbSideBySide several;
// both take their passes' steps with TakeStep.

// One block's descent between its passes.
struct Descent {
  const Bc1Texels* t;
  Bc1Fit* fit;
  bool weightsStale;  // fit->w are not the weights of fit->ends
  bool cube;          // the cube search is still to be tried
  bool texelMoves;    // the texel moves are still to be tried
  int pass;
  int errors[12];  // the pass's single steps (bc1_kernels.h, neighbours)
};

// The rest of a pass of descent d, once its neighbours' errors are in d->errors: the
// step it takes, or false where it ends.
__attribute__((always_inline)) inline bool TakeStep(const Bc1Kernels& k, Descent* d) {
  const Bc1Texels& t = *d->t;
  Bc1Fit* fit = d->fit;
  bool& weightsStale = d->weightsStale;
  bool& cube = d->cube;
  const int* errors = d->errors;
  if (fit->error == 0) return false;
    // The best single step, and the steps that help on their own, taken together.
#ifdef BC1_FIT_AVX2
  const Bc1StepChoice choice = Bc1ChooseStepAvx2(errors, fit->error);
#else
  const Bc1StepChoice choice = Bc1ChooseStep(errors, fit->error);
#endif
  const int best = choice.best;
  int bestErr = choice.error;
  if (best < 0) {
    constexpr int kFirstSearch =
        kBc1CubeMinError < kBc1MovesMinError ? kBc1CubeMinError : kBc1MovesMinError;
    if (cube && fit->error >= kFirstSearch && fit->error <= 65535) {
      cube = false;
      const CubeTry tried = TryCube(t, k, errors, fit);
      if (tried == CubeTry::kNothing) return false;
      if (tried == CubeTry::kMoved) {
        weightsStale = true;
        return true;
      }
    }
    if (fit->error < kJointMinError) return false;
    // No single step helps: the joint steps, which move the palette where no
    // single channel can.
    int joint[16];
    k.jointNeighbours(t, fit->ends, fit->mode, joint);
#ifdef BC1_FIT_AVX2
    int j = Bc1ChooseJointAvx2(joint, bestErr, &bestErr);
#else
    int j = Bc1ChooseJoint(joint, bestErr, &bestErr);
#endif
    Bc1Endpoints moved;
    if (j < 0 && d->texelMoves && fit->error >= kBc1TexelMovesMinError) {
      // Nor any joint step: texels moved to another entry, with the endpoints
      // those weights want; the weights found anew can only do better.
      d->texelMoves = false;
      const int err = k.texelMoves(t, fit->ends, fit->w, fit->error, &moved);
      if (err < fit->error) {
        fit->ends = moved;
        fit->error = err;
        weightsStale = true;
        return true;
      }
    }
    if (j < 0) {
      // Nor any joint step: the steps of two channels of one colour.
      if (fit->error < kPairStepMinError) return false;
      int pair[12];
      k.pairSteps(t, fit->ends, fit->mode, pair);
      for (int i = 0; i < 12; ++i) {
        const bool better = pair[i] < bestErr;
        j = better ? i : j;
        bestErr = better ? pair[i] : bestErr;
      }
      if (j < 0) return false;
      bc1pair::Step(fit->ends, j, &moved);
      fit->ends = moved;
    } else {
      // Within range: out-of-range steps have no error below the current one.
      bc1joint::Move(j, &fit->ends);
    }
    fit->error = bestErr;
    weightsStale = true;
    return true;
  }
  // The steps are taken channel by channel in fit->ends itself: endpoints changed in a
  // copy and then copied whole would be read back before the channel's store is done,
  // which the processor does not forward.
  if (choice.helping > 1) {
    // Each helping slot's better direction.
    const auto delta = [&choice](int slot) {
      return static_cast<int>((choice.helps >> slot) & 1u) *
             (static_cast<int>((choice.up >> slot) & 1u) * 2 - 1);
    };
    Bc1Endpoints combined = fit->ends;
    for (int c = 0; c < 3; ++c) {
      combined.c0[c] += delta(2 * c);
      combined.c1[c] += delta(2 * c + 1);
    }
    // Either step's weights are found when needed: by the next pass, which needs
    // the new endpoints' neighbours anyway.
    const int err = k.error(t, combined, fit->mode, nullptr);
    if (err < bestErr) {
      for (int c = 0; c < 3; ++c) {
        fit->ends.c0[c] += delta(2 * c);
        fit->ends.c1[c] += delta(2 * c + 1);
      }
      fit->error = err;
      weightsStale = true;
      return true;
    }
  }
  (best % 2 ? fit->ends.c1 : fit->ends.c0)[best / 2] += choice.dir;
  fit->error = bestErr;
  weightsStale = true;
  return true;
}

// The search of a pass of descent d: its neighbours' errors, and the error and weights
// of its endpoints where they are not known.
__attribute__((always_inline)) inline void Search(const Bc1Kernels& k, Descent* d) {
  Bc1Fit* fit = d->fit;
  if (d->weightsStale) {
    fit->error = k.errorAndNeighbours(*d->t, fit->ends, fit->mode, fit->w, d->errors);
    d->weightsStale = false;
  } else {
    k.neighbours(*d->t, fit->ends, fit->mode, d->errors);
  }
}

// The descent of one block from fit->ends: with errorKnown, from their error and
// weights in *fit; without, from the endpoints alone.
BC1_HOT void Perturb(const Bc1Texels& t, const Bc1Kernels& k, Bc1Fit* fit, bool errorKnown = true,
                     bool cube = false) {
  if (!errorKnown) fit->error = INT_MAX;
  Descent d = {&t, fit, !errorKnown, cube, cube && fit->mode == Bc1Mode::kFour, 0, {}};
  for (; d.pass < kPerturbPasses && fit->error > 0; ++d.pass) {
    Search(k, &d);
    if (!TakeStep(k, &d)) break;
  }
  if (d.weightsStale) k.error(t, fit->ends, fit->mode, fit->w);
}

// The descents of count blocks (Perturb, with the cube search), side by side, pass by
// pass: every descent still going runs its pass's search before any takes its step. The
// searches of different blocks are independent, so the processor overlaps them where
// they are short enough to be in flight together, and a mispredicted step of one block
// no longer discards the search of the next. Each ends where it would alone.
BC1_HOT void PerturbSideBySide(const Bc1Texels* const* t, const Bc1Kernels& k, Bc1Fit* fits,
                               int count, bool errorKnown) {
  Descent d[kBc1FitBlocks];
  int going[kBc1FitBlocks];
  int n = 0;
  for (int b = 0; b < count; ++b) {
    if (!errorKnown) fits[b].error = INT_MAX;
    d[b] = Descent{t[b], &fits[b], !errorKnown, true, fits[b].mode == Bc1Mode::kFour, 0, {}};
    going[n] = b;
    n += fits[b].error > 0;
  }
  while (n > 0) {
    for (int j = 0; j < n; ++j) Search(k, &d[going[j]]);
    int still = 0;
    for (int j = 0; j < n; ++j) {
      Descent& e = d[going[j]];
      going[still] = going[j];
      still += TakeStep(k, &e) && ++e.pass < kPerturbPasses && e.fit->error > 0;
    }
    n = still;
  }
  for (int b = 0; b < count; ++b) {
    if (d[b].weightsStale) k.error(*t[b], fits[b].ends, fits[b].mode, fits[b].w);
  }
}

// Moves of one endpoint along the block's principal axis, in 5:6:5 units scaled so
// that its largest channel moves by one per step: colour 0 alone, then colour 1 alone,
// by -kBc1LineSteps..kBc1LineSteps steps (each channel's move rounded half away from
// zero), those that leave a channel's range left out. The best of them (the first on
// ties), where it beats *fit, is descended from; the result replaces *fit where it is
// better.
// The descent's single and joint steps move by one: this reaches basins several steps
// away along the direction the colours spread in.
BC1_HOT void LineSearch(const Bc1Texels& t, const Bc1Kernels& k, const float axis[3], Bc1Fit* fit) {
  float u[3];
  float m = 0.0f;
  for (int c = 0; c < 3; ++c) {
    u[c] = axis[c] * static_cast<float>(kBc1ChannelMax[c]) / 255.0f;
    const float a = u[c] < 0.0f ? -u[c] : u[c];
    m = a > m ? a : m;
  }
  if (!(m > 0.0f)) return;
  for (int c = 0; c < 3; ++c) u[c] /= m;
  // Each step's channel moves, the same for either endpoint.
  int move[2 * kBc1LineSteps][3];
  for (int i = 0; i < 2 * kBc1LineSteps; ++i) {
    const int step = i < kBc1LineSteps ? i - kBc1LineSteps : i - kBc1LineSteps + 1;
    for (int c = 0; c < 3; ++c) {
      const float v = static_cast<float>(step) * u[c];
      // Half away from zero without a branch on the sign (v + -0.5f is v - 0.5f, and
      // -0.0f moves by 0 either way).
      move[i][c] = static_cast<int>(v + std::copysign(0.5f, v));
    }
  }
  // Each candidate written in place, channel by channel: a copy of the endpoints
  // changed in place would be read back whole before its channels' stores retire.
  const Bc1Endpoints& e = fit->ends;
  Bc1Endpoints candidates[kLineCandidates];
  int n = 0;
  for (int which = 0; which < 2; ++which) {
    for (int i = 0; i < 2 * kBc1LineSteps; ++i) {
      Bc1Endpoints& to = candidates[n];
      bool inside = true;
      for (int c = 0; c < 3; ++c) {
        const int q = (which == 0 ? e.c0[c] : e.c1[c]) + move[i][c];
        to.c0[c] = which == 0 ? q : e.c0[c];
        to.c1[c] = which == 0 ? e.c1[c] : q;
        inside = inside && q >= 0 && q <= kBc1ChannelMax[c];
      }
      n += inside;
    }
  }
  int errors[kLineCandidates];
  k.errorsOf(t, candidates, n, fit->mode, errors);
  int best = -1;
  int bestErr = fit->error;
  for (int i = 0; i < n; ++i) {
    const bool better = errors[i] < bestErr;
    best = better ? i : best;
    bestErr = better ? errors[i] : bestErr;
  }
  if (best < 0) return;
  Bc1Fit moved = *fit;
  moved.ends = candidates[best];
  Perturb(t, k, &moved, false, true);
  if (moved.error < fit->error) *fit = moved;
}

// n times the squared distance of the colours to their mean, from their moments.
int64_t ScaledSpread(int n, const int s[3], const int p[6]) {
  return static_cast<int64_t>(n) * (p[0] + p[3] + p[5]) -
         (static_cast<int64_t>(s[0]) * s[0] + static_cast<int64_t>(s[1]) * s[1] +
          static_cast<int64_t>(s[2]) * s[2]);
}

// Starts from the ordering search (bc1_cluster_fit.h), each refined by the descent
// unless it starts far behind; the best result replaces *fit where it is better.
BC1_HOT void ClusterFit(const Bc1Texels& t, const Bc1Kernels& k, const float axis[3], Bc1Fit* fit) {
  Bc1ClusterStart starts[2];
  const int made = Bc1ClusterStarts(t, axis, fit->error, k, starts);
  for (int s = 0; s < made; ++s) {
    Bc1Fit c;
    c.mode = starts[s].mode;
    c.ends = starts[s].ends;
    if (c.mode == fit->mode && std::memcmp(&c.ends, &fit->ends, sizeof c.ends) == 0) continue;
    c.error = k.error(t, c.ends, c.mode, c.w);
    if (static_cast<int64_t>(c.error) * 100 >
        static_cast<int64_t>(fit->error) * kClusterStartPercent) {
      continue;
    }
    Perturb(t, k, &c);
    if (c.error < fit->error) *fit = c;
  }
}

BC1_HOT void Start(const Bc1Texels& t, const Bc1Kernels& k, const int sum[3], const float axis[3],
                   Bc1Mode mode, Bc1Fit* fit) {
  fit->mode = mode;
  k.project(t, axis, mode == Bc1Mode::kFour ? 3 : 2, fit->w);
  Alternate(t, k, sum, fit);
}

// Stage by stage over the blocks: the blocks' chains of dependent steps are
// independent, so the processor overlaps one block's stage with the next one's.
BC1_HOT void FitBlocks(const Bc1Texels* const* t, int count, const Bc1Kernels& kernels,
                       Bc1Fit* fits) {
  float axis[kBc1FitBlocks][3];
  int sum[kBc1FitBlocks][3];
  Bc1Fit three[kBc1FitBlocks];
  int products[kBc1FitBlocks][6];
  for (int b = 0; b < count; ++b) kernels.moments(*t[b], sum[b], products[b]);
  for (int b = 0; b < count; ++b) PrincipalAxis(*t[b], sum[b], products[b], axis[b]);
  for (int b = 0; b < count; ++b) {
    fits[b].mode = Bc1Mode::kFour;
    kernels.project(*t[b], axis[b], 3, fits[b].w);
  }
  // With one least-squares round the start's endpoints are taken whatever their error,
  // so the descent's first pass finds it with their neighbours.
  if (kRounds == 1) {
    int m[kBc1FitBlocks][5];
    for (int b = 0; b < count; ++b) kernels.weightMoments(*t[b], fits[b].w, m[b]);
    for (int b = 0; b < count; ++b) {
      fits[b].ends = LeastSquaresEndpoints(*t[b], sum[b], m[b], Bc1Mode::kFour);
    }
  } else {
    for (int b = 0; b < count; ++b) Alternate(*t[b], kernels, sum[b], &fits[b]);
  }
  // Side by side: all the blocks with the AVX-512 kernels, two at a time with the AVX2
  // kernels, whose searches are longer; one after the other with the others, which
  // measured faster for them.
#ifdef BC1_HAVE_X86_KERNELS
  if (&kernels == &kBc1Avx512Kernels) {
    PerturbSideBySide(t, kernels, fits, count, kRounds > 1);
  } else if (&kernels == &kBc1Avx2Kernels) {
    constexpr int kGroup = 2;
    for (int b = 0; b < count; b += kGroup) {
      PerturbSideBySide(t + b, kernels, fits + b, count - b < kGroup ? count - b : kGroup,
                        kRounds > 1);
    }
  } else {
    for (int b = 0; b < count; ++b) Perturb(*t[b], kernels, &fits[b], kRounds > 1, true);
  }
#else
  for (int b = 0; b < count; ++b) Perturb(*t[b], kernels, &fits[b], kRounds > 1, true);
#endif
  for (int b = 0; b < count; ++b) {
    if (fits[b].error >= kBc1LineMinError) LineSearch(*t[b], kernels, axis[b], &fits[b]);
  }
  // Near-flat blocks: the one-entry fit of their channel sums, where it beats the
  // descended result by kBc1MeanTruncWeight times the truncating plus the rounding
  // decoder's error (with all texels at its entry, both are known from the moments).
  for (int b = 0; b < count; ++b) {
    const int n = t[b]->count;
    Bc1Fit& f = fits[b];
    if (f.error >= kFlatMaxError || ScaledSpread(n, sum[b], products[b]) * 100 >=
                                        static_cast<int64_t>(f.error) * n * kFlatSpreadPercent) {
      continue;
    }
    const Bc1SingleColorFit one = FitBc1MeanColor(sum[b], n);
    const int squares[3] = {products[b][0], products[b][3], products[b][5]};
    const int64_t judged =
        one.error + (kBc1MeanTruncWeight + 1) * (squares[0] + squares[1] + squares[2]);
    // Rounding moves an entry up by at most one per channel, so the rounding decoder's
    // error is at most T + 2 sqrt(3 n T) + 3 n for a truncating error T: blocks the
    // one-entry fit cannot win skip that decoder's error.
    const int64_t slack =
        judged - (kBc1MeanTruncWeight + 1) * static_cast<int64_t>(f.error) - 3 * n;
    if (slack >= 0 && slack * slack >= 12 * static_cast<int64_t>(n) * f.error) continue;
    if (judged >= kBc1MeanTruncWeight * static_cast<int64_t>(f.error) +
                      kernels.roundedError(*t[b], f.ends, f.mode, f.w)) {
      continue;
    }
    f.ends = one.ends;
    f.mode = one.mode;
    f.error = 0;
    for (int c = 0; c < 3; ++c) {
      const int bits = kBc1ChannelBits[c];
      const int p =
          Bc1PaletteEntry(Bc1Expand(f.ends.c0[c], bits), Bc1Expand(f.ends.c1[c], bits), f.mode, 2);
      f.error += n * p * p - 2 * p * sum[b][c] + squares[c];
    }
    const int16_t w = f.mode == Bc1Mode::kFour ? 2 : 1;
    for (int i = 0; i < 16; ++i) f.w[i] = i < n ? w : 0;
  }
  // Three-colour mode is refined only when its start is close enough to win. The
  // starts stage by stage over the blocks that try it, as Start forms each.
  int tries[kBc1FitBlocks];
  int trying = 0;
  for (int b = 0; b < count; ++b) {
    tries[trying] = b;
    trying += fits[b].error > kThreeColourMinError;
  }
  if (kRounds == 1) {
    int m[kBc1FitBlocks][5];
    for (int i = 0; i < trying; ++i) {
      const int b = tries[i];
      three[b].mode = Bc1Mode::kThree;
      kernels.project(*t[b], axis[b], 2, three[b].w);
    }
    for (int i = 0; i < trying; ++i) {
      kernels.weightMoments(*t[tries[i]], three[tries[i]].w, m[i]);
    }
    for (int i = 0; i < trying; ++i) {
      const int b = tries[i];
      three[b].ends = LeastSquaresEndpoints(*t[b], sum[b], m[i], Bc1Mode::kThree);
    }
    for (int i = 0; i < trying; ++i) {
      const int b = tries[i];
      three[b].error = kernels.error(*t[b], three[b].ends, Bc1Mode::kThree, three[b].w);
    }
  } else {
    for (int i = 0; i < trying; ++i) {
      const int b = tries[i];
      Start(*t[b], kernels, sum[b], axis[b], Bc1Mode::kThree, &three[b]);
    }
  }
  for (int i = 0; i < trying; ++i) {
    const int b = tries[i];
    if (static_cast<int64_t>(three[b].error) * 100 <
        static_cast<int64_t>(fits[b].error) * kThreeColourPercent) {
      Perturb(*t[b], kernels, &three[b]);
    }
    if (three[b].error < fits[b].error) fits[b] = three[b];
  }
  for (int b = 0; b < count; ++b) {
    if (fits[b].error >= kClusterMinError) ClusterFit(*t[b], kernels, axis[b], &fits[b]);
  }
}

}  // namespace

#ifdef BC1_FIT_AVX2
void FitBc1BlocksForAvx2(const Bc1Texels* const* t, int count, const Bc1Kernels& kernels,
                         Bc1Fit* fits) {
  FitBlocks(t, count, kernels, fits);
}
#else
#ifdef BC1_HAVE_FIT_AVX2
void FitBc1BlocksForAvx2(const Bc1Texels* const* t, int count, const Bc1Kernels& kernels,
                         Bc1Fit* fits);
#endif

void FitBc1Blocks(const Bc1Texels* const* t, int count, const Bc1Kernels& kernels, Bc1Fit* fits) {
#ifdef BC1_HAVE_FIT_AVX2
  if (&kernels == &kBc1Avx2Kernels || &kernels == &kBc1Avx512Kernels) {
    FitBc1BlocksForAvx2(t, count, kernels, fits);
    return;
  }
#endif
  FitBlocks(t, count, kernels, fits);
}
#endif
