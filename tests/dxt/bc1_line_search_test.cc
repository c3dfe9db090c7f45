// The fit's moves of one endpoint along the principal axis (bc1_fit.h): where the
// descent stalls, endpoint pairs several steps away are judged in one errorsOf call,
// and the fit goes on from the best of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "dxt/bc1_fit.h"
#include "dxt/bc1_kernels.h"
#include "tests/dxt/bc1_test_blocks.h"

namespace {

struct LineCall {
  std::vector<Bc1Endpoints> ends;
  std::vector<int> errors;
  Bc1Mode mode;
};
std::vector<LineCall>* recorded = nullptr;

void RecordingErrorsOf(const Bc1Texels& t, const Bc1Endpoints* ends, int n, Bc1Mode mode,
                       int* errors) {
  Bc1KernelsFor(Bc1Kernel::kScalar).errorsOf(t, ends, n, mode, errors);
  recorded->push_back(
      {std::vector<Bc1Endpoints>(ends, ends + n), std::vector<int>(errors, errors + n), mode});
}

struct Fitted {
  Bc1Fit fit;
  std::vector<LineCall> calls;
};

Fitted FitRecorded(const uint8_t rgba[64]) {
  Bc1Kernels kernels = Bc1KernelsFor(Bc1Kernel::kScalar);
  kernels.errorsOf = RecordingErrorsOf;
  Fitted out;
  recorded = &out.calls;
  Bc1Texels t;
  GatherBc1Texels(rgba, 0xFFFF, &t);
  const Bc1Texels* one[1] = {&t};
  FitBc1Blocks(one, 1, kernels, &out.fit);
  recorded = nullptr;
  return out;
}

// Colour 0's moves come first and keep colour 1, colour 1's keep colour 0: the
// endpoints the search started from.
Bc1Endpoints StartOf(const LineCall& call) {
  Bc1Endpoints e;
  for (int c = 0; c < 3; ++c) {
    e.c1[c] = call.ends.front().c1[c];
    e.c0[c] = call.ends.back().c0[c];
  }
  return e;
}

int LargestMove(const Bc1Endpoints& a, const Bc1Endpoints& b) {
  int m = 0;
  for (int c = 0; c < 3; ++c) {
    m = std::max(m, std::max(std::abs(a.c0[c] - b.c0[c]), std::abs(a.c1[c] - b.c1[c])));
  }
  return m;
}

TEST(Bc1LineSearch, TakesABasinBeyondEveryCombinationOfSingleSteps) {
  // A noisy cyan ramp whose descent stalls where no combination of -1, 0, +1 steps of
  // the six endpoint channels helps; colour 0 three green steps further along the axis
  // does, and the descent from there ends lower still.
  static const uint8_t kTexels[16][3] = {
      {45, 161, 136}, {53, 166, 140}, {58, 169, 148}, {58, 176, 157},
      {46, 170, 155}, {57, 181, 154}, {58, 177, 168}, {66, 185, 165},
      {51, 179, 167}, {54, 185, 169}, {67, 187, 175}, {64, 193, 187},
      {59, 197, 187}, {58, 200, 191}, {72, 199, 187}, {76, 204, 202}};
  uint8_t rgba[64];
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) rgba[4 * i + c] = kTexels[i][c];
    rgba[4 * i + 3] = 255;
  }
  const Fitted f = FitRecorded(rgba);
  if (kBc1LineMinError > 1364) {
    // The search is switched off below this block's stalled error.
    EXPECT_TRUE(f.calls.empty());
    return;
  }
  ASSERT_EQ(f.calls.size(), 1u);
  const LineCall& call = f.calls[0];
  ASSERT_EQ(call.mode, Bc1Mode::kFour);
  ASSERT_GE(call.ends.size(), 2u);
  ASSERT_LE(call.ends.size(), 16u);
  const Bc1Kernels& scalar = Bc1KernelsFor(Bc1Kernel::kScalar);
  Bc1Texels t;
  GatherBc1Texels(rgba, 0xFFFF, &t);
  const Bc1Endpoints start = StartOf(call);
  const int stalled = scalar.error(t, start, Bc1Mode::kFour, nullptr);
  Bc1Endpoints moved;
  ASSERT_EQ(scalar.cube(t, start, Bc1Mode::kFour, stalled, &moved), stalled)
      << "some combination of single steps helps: not a stall the search is for";
  size_t best = 0;
  for (size_t i = 1; i < call.errors.size(); ++i)
    best = call.errors[i] < call.errors[best] ? i : best;
  EXPECT_LT(call.errors[best], stalled);
  EXPECT_GE(LargestMove(call.ends[best], start), 3);
  EXPECT_LT(f.fit.error, call.errors[best]);
  EXPECT_EQ(f.fit.error, scalar.error(t, f.fit.ends, f.fit.mode, nullptr));
}

TEST(Bc1LineSearch, MovesOneEndpointAndNeverEndsAboveItsBest) {
  // Gradients with noise, from near-flat to steep: blocks that stall below and above
  // the search's gate.
  std::mt19937 rng(7);
  int searched = 0;
  for (int n = 0; n < 300; ++n) {
    uint8_t rgba[64];
    NoisyGradientBc1TestBlock(rng, 24, 30, rgba);
    const Fitted f = FitRecorded(rgba);
    ASSERT_LE(f.calls.size(), 1u);
    if (f.calls.empty()) continue;
    ++searched;
    const LineCall& call = f.calls[0];
    SCOPED_TRACE(testing::Message() << "block " << n);
    ASSERT_FALSE(call.ends.empty());
    ASSERT_LE(call.ends.size(), 16u);
    const Bc1Endpoints start = StartOf(call);
    for (size_t i = 0; i < call.ends.size(); ++i) {
      const Bc1Endpoints& e = call.ends[i];
      bool keeps0 = true, keeps1 = true;
      for (int c = 0; c < 3; ++c) {
        keeps0 = keeps0 && e.c0[c] == start.c0[c];
        keeps1 = keeps1 && e.c1[c] == start.c1[c];
        EXPECT_GE(e.c0[c], 0);
        EXPECT_LE(e.c0[c], kBc1ChannelMax[c]);
        EXPECT_GE(e.c1[c], 0);
        EXPECT_LE(e.c1[c], kBc1ChannelMax[c]);
      }
      EXPECT_NE(keeps0, keeps1) << "candidate " << i << " moves both endpoints or neither";
      EXPECT_LE(f.fit.error, call.errors[i]);
    }
  }
  if (kBc1LineMinError <= 512) {
    EXPECT_GT(searched, 20);
  }
}

}  // namespace
