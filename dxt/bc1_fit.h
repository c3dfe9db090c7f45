// Endpoint search for blocks of more than one colour. Error metric: plain RGB
// squared error (uniform channel weights), under the reference decoder's palette.
//
// Principal axis of the colours (a power of the covariance); texel weights
// from their positions along it; then alternating least-squares endpoints (rounded to
// 5:6:5) with exact nearest-entry weights; then steepest descent over single-channel
// steps of the quantised endpoints, and joint steps (one channel of both colours, all
// channels of one colour) where no single step helps, to a local minimum, each
// candidate judged by its exact error; where a four-colour descent stalls at an error
// of at least kBc1CubeMinError and a step of two channels of one colour comes near,
// the cube search (bc1_kernels.h) over every combination of such steps (from
// kBc1MovesMinError below that, the moves search over the combinations that win most
// often); where the four-colour descent ends at a large error, moves of one endpoint
// several steps along the principal axis, descended from where one helps. Four-colour
// mode always, three-colour mode where the four-colour error leaves room. Blocks left
// with a large error also descend from
// the starts of the ordering search (bc1_cluster_fit.h).
#pragma once

#include <climits>
#include <cstdint>

#include "dxt/bc1_color.h"
#include "dxt/bc1_kernels.h"
#include "dxt/bc1_texels.h"

struct Bc1Fit {
  Bc1Endpoints ends;
  Bc1Mode mode;
  int error;
  alignas(16) int16_t w[16];  // weight of packed texel i (see bc1_kernels.h)
};

inline constexpr int kBc1FitBlocks = 8;

// The least stalled four-colour error the cube search is tried at (up to the 65535
// its kernels take). Full bc1_quality_bench, pooled, dB truncating / rounding over
// the fit without it (41.947 / 41.838), and x stb_dxt HIGHQUAL on the AVX-512 / AVX2
// tables (--quick, medians of four rotated rounds; 1.095 / 1.080 without): from 64
// +0.046 / +0.033 (0.72 / -); from 128 +0.031 / +0.028 at 0.92 / 0.86; from 256
// +0.017 / +0.016 at 1.01 / 0.98; from 384 +0.012 / +0.011; from 512 +0.009 / +0.009
// at 1.04 / 1.01; from 768 +0.006 / +0.007 at 1.04 / 1.02; from 1024 +0.005 / +0.005
// at 1.05 / 1.02; from 2048 +0.001 / +0.002. With the steps of two channels from 400
// in the descent (41.953 / 41.844 without the cube; 1.124 / 1.022-1.025 x): from 512
// +0.004 / +0.004 at 1.09 / 1.00; from 768 +0.003 / +0.003 at 1.105 / 1.000-1.005;
// from 1024 +0.002 / +0.002; from 2048 +0.001 / +0.001. Over the full sets (not
// --quick) with the steps of two channels from 400, x stb on the AVX-512 / AVX2 tables:
// from 2048 1.02 / 0.92, without the cube 1.05 / 0.96, without either 1.11 / 1.01. Off
// (above the kernels' 65535) until the encoder is fast enough to afford a low gate.
inline constexpr int kBc1CubeMinError = 65536;
// Of those stalls, the cube is tried only where one of the two steps of two channels
// of one colour whose single steps sum to the least comes within kBc1CubePairPercent
// of the error. Most calls find nothing; the other features known at the stall (the
// single and joint steps' errors, the spread, near ties, the endpoints' distance)
// tell the ones that help no better than the error does. Full bc1_quality_bench,
// pooled, dB truncating / rounding / exact over the fit without the cube (41.947 /
// 41.838 / 41.896), share of blocks that call the cube, and x stb_dxt HIGHQUAL on the
// AVX-512 / AVX2 tables (full sets, medians of three rotated rounds; 1.108-1.126 /
// 1.007-1.038 without): from 128 within 2% +0.013 / +0.012 / +0.013 (3.4%) at 0.95 /
// 0.86; from 256 within 2% +0.008 / +0.008 / +0.009 (1.9%) at 1.01 / 0.92, within 5%
// +0.010 / +0.010 / +0.011 (3.7%) at 0.99 / 0.88; from 512 within 5% +0.006 / +0.007
// / +0.007 (2.6%) at 1.03 / 0.90; from 768 within 5% +0.005 / +0.005 / +0.005 (2.1%)
// at 1.01 / 0.91. With every pair step judged (pairSteps, twelve errors) the choice is
// a little sharper but costs more: from 256 within 5% +0.012 / +0.012 / +0.012 at
// 0.99 / 0.89. Without the test the cube from 256 gives +0.017 / +0.016 / +0.017 on
// 14.6% of blocks at 0.97 / 0.85.
inline constexpr int kBc1CubePairPercent = 5;

// The least stalled four-colour error the moves (bc1_kernels.h) are tried at, below
// the cube's gate, at the first stall only (at later stalls too from 128: +0.0006 dB
// for a fifth more calls). Full bc1_quality_bench, pooled, dB truncating / rounding /
// exact over the fit without them (41.9730 / 41.8693 / 41.9239): from 64 +0.034 /
// +0.024 / +0.028; from 96 +0.028 / +0.023 / +0.024; from 128 +0.023 / +0.020 / +0.021;
// from 160 +0.019 / +0.017 / +0.017; from 192 +0.0155 / +0.0141 / +0.0144; from 256
// +0.011 / +0.010 / +0.010. x stb_dxt HIGHQUAL on the AVX-512 / AVX2 tables (full sets,
// medians of four rotated rounds, 1.088 / 1.022 without): from 128 0.963 / 0.886, from
// 160 0.982 / 0.903, from 192 0.994 / 0.898, from 256 1.014 / 0.938. On the fit before
// the near-flat one-entry start (five rounds, 1.120 / 0.963 without): from 96 0.975 /
// 0.810, from 128 1.005 / 0.836, from 192 1.042 / 0.870; with the kernels before their
// row tables, from 128 0.938 / 0.775. A call costs 91 / 125 ns, 130 / 192 with the
// kernels before their row tables (stalls recorded from 64, replayed; the joint steps
// it replaces about 47 / 62 ns). Of the whole cube's gain from 64 the moves keep 85%.
// The joint steps with the 16, 32, 48, 64 combinations that win most keep 64%, 81%,
// 89%, 95% of the 96's gain there for 0.87, 0.84, 0.84, 0.82 x stb against 1.12
// without (AVX-512, before the row tables): the call's fixed part makes shorter lists
// no cheaper per dB. Off (above the kernels' 65535) until the encoder is fast enough to
// afford it.
inline constexpr int kBc1MovesMinError = 65536;

// The least stalled four-colour error the texel moves (bc1_kernels.h, texelMoves)
// are tried at, where no single or joint step helps. Full bc1_quality_bench, pooled,
// dB truncating / rounding / exact over the fit without them (41.9465 / 41.8382 /
// 41.8964): from 64 +0.0057 / +0.0044 / +0.0049; from 256 +0.0038 / +0.0036 /
// +0.0037; from 512 +0.0036 / +0.0034 / +0.0034; from 768 +0.0031 / +0.0029 /
// +0.0030; from 1024 +0.0026 / +0.0024 / +0.0025; from 2048 +0.0011 / +0.0009 /
// +0.0010. The cube search at the same gates gains more (from 768 +0.0068, from 2048
// +0.0018 truncating) at about two and a half times the cost of a call (AVX2 kernel
// about 127 ns a call, the cube's AVX-512 kernel about 300, replayed stalls from 768).
// Off (above any block's error) until the encoder is fast enough to afford them.
inline constexpr int kBc1TexelMovesMinError = INT_MAX;

// Blocks whose four-colour error is at least kBc1LineMinError after the descent try
// each endpoint moved alone along the principal axis by 1..kBc1LineSteps of its
// largest channel's steps either way, and descend from the best move where it helps.
// Full bc1_quality_bench, pooled, dB truncating / rounding / exact over the fit without
// it (41.947 / 41.838 / 41.896): from 128, 3 / 4 / 6 steps +0.018 / +0.019 / +0.021
// truncating; from 256 +0.013 / +0.015 / +0.016 (4 steps: 41.962 / 41.852 / 41.911);
// from 512 +0.008 / +0.009 / +0.010; from 768 +0.007, from 1024 +0.005, from 2048
// +0.002 (4 steps); rounding gains within 0.002 dB of truncating. Each searched block
// costs one errorsOf call (16 candidates: 72 / 95 ns on the AVX-512 / AVX2 tables,
// against 116 / 112 ns for 16 error calls) and, where a move wins, a descent. x stb_dxt
// HIGHQUAL on the AVX-512 / AVX2 tables (full sets, medians of three rotated rounds,
// 1.100 / 1.047 without): from 512, 4 steps, 1.064 / 0.953; from 1024 1.101 / 0.984.
// With the descents side by side (1.217 / 1.040 without, one later session): from
// 512 1.109 on the AVX-512 table; from 256 1.056 / 0.913; from 128 0.962 / 0.831;
// from 256 with the moves from 512 0.993, with the moves from 256 0.960 (+0.022).
// From 512: the most quality that keeps the AVX-512 table clear of stb_dxt's speed.
inline constexpr int kBc1LineMinError = 512;
inline constexpr int kBc1LineSteps = 4;

// Fits count (at most kBc1FitBlocks) blocks at once, block b from *t[b] into fits[b];
// each result is the same as when fitted alone.
void FitBc1Blocks(const Bc1Texels* const* t, int count, const Bc1Kernels& kernels, Bc1Fit* fits);
