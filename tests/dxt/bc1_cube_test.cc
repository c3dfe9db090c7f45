// The cube search (bc1_kernels.h, cube) against the plain definition: every
// combination of -1, 0, +1 steps of the six endpoint channels judged by the kernel's
// own error, the lowest below the bound winning, the lowest combination index on
// ties; the moves search likewise over its combinations alone; every kernel gives
// the scalar one's answer; and the fit asks it where its descent stalls (the cube
// only where a step of two channels of one colour comes near) and goes on from what
// it finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "dxt/bc1_cube_search.h"
#include "dxt/bc1_fit.h"
#include "dxt/bc1_kernels.h"
#include "tests/dxt/bc1_test_blocks.h"

namespace {

struct Case {
  Bc1Texels t;
  Bc1Endpoints e;
  Bc1Mode mode;
  int bound;
};

// Blocks of three kinds (smooth with many ties, noisy, and extremes whose distances
// saturate 16-bit sums), partial blocks among them, endpoints anywhere including the
// ends of the range, and bounds from the endpoints' own error down to a fraction of it.
std::vector<Case> MakeCases(int count) {
  std::mt19937 rng(41);
  std::vector<Case> cases;
  const Bc1Kernels& scalar = Bc1KernelsFor(Bc1Kernel::kScalar);
  for (int n = 0; n < count; ++n) {
    uint8_t rgba[64];
    const int base = static_cast<int>(rng() % 200);
    const int spread = n % 3 == 0 ? 4 : (n % 3 == 1 ? 40 : 256);
    for (int i = 0; i < 64; ++i) {
      rgba[i] = n % 7 == 6 ? static_cast<uint8_t>((rng() & 1) * 255)
                           : static_cast<uint8_t>((base + rng() % spread) % 256);
    }
    const uint32_t mask = n % 5 == 4 ? (rng() & 0xFFFF) | 1 : 0xFFFF;
    Case c;
    GatherBc1Texels(rgba, mask, &c.t);
    for (int ch = 0; ch < 3; ++ch) {
      const int top = kBc1ChannelMax[ch];
      const int mean = (base + spread / 2) * top / 255;
      auto pick = [&](int centre) {
        if (n % 4 == 3) return top * static_cast<int>(rng() % 2);
        const int v = centre + static_cast<int>(rng() % 5) - 2;
        return v < 0 ? 0 : (v > top ? top : v);
      };
      c.e.c0[ch] = pick(mean + spread * top / 1024);
      c.e.c1[ch] = pick(mean - spread * top / 1024);
    }
    c.mode = n % 4 == 1 ? Bc1Mode::kThree : Bc1Mode::kFour;
    const int own = scalar.error(c.t, c.e, c.mode, nullptr);
    const int capped = own > 65535 ? 65535 : own;
    c.bound = n % 6 == 5 ? capped / 2 : capped;
    cases.push_back(c);
  }
  return cases;
}

using Entry = int (*Bc1Kernels::*)(const Bc1Texels&, const Bc1Endpoints&, Bc1Mode, int,
                                   Bc1Endpoints*);

// The searches and the combinations each tries.
struct Search {
  const char* name;
  Entry entry;
  bool (*tries)(int combination);
};
const Search kSearches[] = {
    {"cube", &Bc1Kernels::cube, [](int) { return true; }},
    {"moves", &Bc1Kernels::moves, [](int j) { return bc1cube::IsMove(j); }},
};

// The definition, combination by combination.
int BestCombination(const Bc1Kernels& k, const Case& c, bool (*tries)(int), Bc1Endpoints* out) {
  int best = c.bound;
  *out = c.e;
  for (int kR = 0; kR < 9; ++kR) {
    for (int kG = 0; kG < 9; ++kG) {
      for (int kB = 0; kB < 9; ++kB) {
        const int v[3] = {kR, kG, kB};
        Bc1Endpoints moved = c.e;
        bool inside = true;
        for (int ch = 0; ch < 3; ++ch) {
          moved.c0[ch] += v[ch] / 3 - 1;
          moved.c1[ch] += v[ch] % 3 - 1;
          inside = inside && moved.c0[ch] >= 0 && moved.c0[ch] <= kBc1ChannelMax[ch] &&
                   moved.c1[ch] >= 0 && moved.c1[ch] <= kBc1ChannelMax[ch];
        }
        if (!inside || (kR == 4 && kG == 4 && kB == 4) || !tries(kR * 81 + kG * 9 + kB)) continue;
        // Visited in index order, so the first of equal errors stays.
        const int err = k.error(c.t, moved, c.mode, nullptr);
        if (err < best) {
          best = err;
          *out = moved;
        }
      }
    }
  }
  return best;
}

bool Same(const Bc1Endpoints& a, const Bc1Endpoints& b) {
  for (int c = 0; c < 3; ++c) {
    if (a.c0[c] != b.c0[c] || a.c1[c] != b.c1[c]) return false;
  }
  return true;
}

TEST(Bc1Cube, EveryKernelFindsTheBestCombinationBelowTheBound) {
  const std::vector<Case> cases = MakeCases(700);
  for (const Search& search : kSearches) {
    SCOPED_TRACE(search.name);
    int improved = 0, ties = 0;
    for (size_t n = 0; n < cases.size(); ++n) {
      const Case& c = cases[n];
      Bc1Endpoints want;
      const int wantError =
          BestCombination(Bc1KernelsFor(Bc1Kernel::kScalar), c, search.tries, &want);
      improved += wantError < c.bound;
      for (Bc1Kernel kind :
           {Bc1Kernel::kScalar, Bc1Kernel::kSse2, Bc1Kernel::kAvx2, Bc1Kernel::kAvx512}) {
        if (!Bc1KernelAvailable(kind)) continue;
        SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kind) << " case " << n);
        Bc1Endpoints got;
        ASSERT_EQ((Bc1KernelsFor(kind).*search.entry)(c.t, c.e, c.mode, c.bound, &got), wantError);
        ASSERT_TRUE(Same(got, want));
      }
      if (wantError < c.bound) {
        // Count the answers another combination equals, which the tie rule decides.
        int equal = 0;
        const Bc1Kernels& k = Bc1KernelsFor(Bc1Kernel::kScalar);
        for (int j = 0; j < 729 && equal < 2; ++j) {
          Bc1Endpoints moved = c.e;
          bool inside = true;
          const int v[3] = {j / 81, j / 9 % 9, j % 9};
          for (int ch = 0; ch < 3; ++ch) {
            moved.c0[ch] += v[ch] / 3 - 1;
            moved.c1[ch] += v[ch] % 3 - 1;
            inside = inside && moved.c0[ch] >= 0 && moved.c0[ch] <= kBc1ChannelMax[ch] &&
                     moved.c1[ch] >= 0 && moved.c1[ch] <= kBc1ChannelMax[ch];
          }
          equal += inside && search.tries(j) && k.error(c.t, moved, c.mode, nullptr) == wantError;
        }
        ties += equal > 1;
      }
    }
    // The cases must exercise the search: many improve, and ties among them.
    EXPECT_GT(improved, 100);
    EXPECT_GT(ties, 10);
  }
}

TEST(Bc1Cube, NothingBelowTheBoundLeavesTheEndpoints) {
  // From the best combination itself no combination of its own cube that is lower
  // exists unless the search finds it; with the bound at or under the lowest error
  // the search answers the bound and the endpoints unchanged.
  const std::vector<Case> cases = MakeCases(120);
  for (const Search& search : kSearches) {
    for (size_t n = 0; n < cases.size(); ++n) {
      Case c = cases[n];
      Bc1Endpoints best;
      const int lowest = BestCombination(Bc1KernelsFor(Bc1Kernel::kScalar), c, search.tries, &best);
      c.bound = lowest < c.bound ? lowest : c.bound;
      for (Bc1Kernel kind :
           {Bc1Kernel::kScalar, Bc1Kernel::kSse2, Bc1Kernel::kAvx2, Bc1Kernel::kAvx512}) {
        if (!Bc1KernelAvailable(kind)) continue;
        Bc1Endpoints got;
        ASSERT_EQ((Bc1KernelsFor(kind).*search.entry)(c.t, c.e, c.mode, c.bound, &got), c.bound)
            << search.name << " kernel " << static_cast<int>(kind) << " case " << n;
        ASSERT_TRUE(Same(got, c.e));
      }
    }
  }
}

// The fit's calls of the cube and the moves, recorded by a kernel table whose entries
// are the scalar ones behind a recorder.
struct CubeCall {
  int block;
  bool moves;
  Bc1Mode mode;
  int bound;
  int found;
};
std::vector<CubeCall>* recorded = nullptr;
int recordedBlock = 0;

int RecordingCube(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                  Bc1Endpoints* out) {
  const int found = Bc1KernelsFor(Bc1Kernel::kScalar).cube(t, e, mode, bound, out);
  recorded->push_back({recordedBlock, false, mode, bound, found});
  return found;
}

int RecordingMoves(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                   Bc1Endpoints* out) {
  const int found = Bc1KernelsFor(Bc1Kernel::kScalar).moves(t, e, mode, bound, out);
  recorded->push_back({recordedBlock, true, mode, bound, found});
  return found;
}

TEST(Bc1Cube, TheFitTriesItWhereTheDescentStallsAndGoesOnFromItsAnswer) {
  // Gradients with noise, from near-flat to steep, so that descents stall at errors
  // below, inside and above the range the cube is tried in.
  std::mt19937 rng(7);
  Bc1Kernels kernels = Bc1KernelsFor(Bc1Kernel::kScalar);
  kernels.cube = RecordingCube;
  kernels.moves = RecordingMoves;
  std::vector<CubeCall> calls;
  recorded = &calls;
  // Per search (cube, moves): blocks that called it, and calls that found lower.
  int wins[2] = {}, inside[2] = {};
  for (int n = 0; n < 400; ++n) {
    uint8_t rgba[64];
    NoisyGradientBc1TestBlock(rng, 24, 20, rgba);
    Bc1Texels t;
    GatherBc1Texels(rgba, 0xFFFF, &t);
    const Bc1Texels* one[1] = {&t};
    Bc1Fit fit;
    recordedBlock = n;
    const size_t before = calls.size();
    FitBc1Blocks(one, 1, kernels, &fit);
    bool called[2] = {};
    for (size_t i = before; i < calls.size(); ++i) {
      const CubeCall& call = calls[i];
      SCOPED_TRACE(testing::Message() << "block " << n << (call.moves ? " moves" : " cube"));
      EXPECT_EQ(call.mode, Bc1Mode::kFour);
      // The cube from its gate on, the moves from theirs up to the cube's.
      if (call.moves) {
        EXPECT_GE(call.bound, kBc1MovesMinError);
        EXPECT_LT(call.bound, kBc1CubeMinError);
      } else {
        EXPECT_GE(call.bound, kBc1CubeMinError);
      }
      EXPECT_LE(call.bound, 65535);
      // Whatever later stages do, the block ends no worse than what the search found.
      EXPECT_LE(fit.error, call.found);
      wins[call.moves] += call.found < call.bound;
      called[call.moves] = true;
    }
    // Once per block at most: at the first stall.
    EXPECT_LE(calls.size() - before, 1u);
    inside[0] += called[0];
    inside[1] += called[1];
  }
  recorded = nullptr;
  const bool on[2] = {kBc1CubeMinError <= 65535,
                      kBc1MovesMinError <= 65535 && kBc1MovesMinError < kBc1CubeMinError};
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s ? "moves" : "cube");
    if (!on[s]) {
      // Switched off: the fit never calls it.
      EXPECT_EQ(inside[s], 0);
    } else {
      EXPECT_GT(inside[s], 20);
      EXPECT_GT(wins[s], 5);
    }
  }
}

// The fit's calls of the cube and of the single steps, recorded by a kernel table
// whose entries are the scalar ones behind a recorder: the cube's gate.
struct StepCall {
  enum Kind { kSteps, kStepsWithError, kCube } kind;
  Bc1Endpoints e;
  int errors[12];  // the single steps'
  int error;       // the endpoints' own (kStepsWithError), the cube's bound (kCube)
  int found;       // the cube's answer
};
std::vector<StepCall>* stepCalls = nullptr;

void RecordingNeighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]) {
  Bc1KernelsFor(Bc1Kernel::kScalar).neighbours(t, e, mode, errors);
  StepCall call{StepCall::kSteps, e, {}, 0, 0};
  std::copy(errors, errors + 12, call.errors);
  stepCalls->push_back(call);
}

int RecordingErrorAndNeighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                                int16_t w[16], int errors[12]) {
  const int error = Bc1KernelsFor(Bc1Kernel::kScalar).errorAndNeighbours(t, e, mode, w, errors);
  StepCall call{StepCall::kStepsWithError, e, {}, error, 0};
  std::copy(errors, errors + 12, call.errors);
  stepCalls->push_back(call);
  return error;
}

int RecordingGatedCube(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                       Bc1Endpoints* out) {
  EXPECT_EQ(mode, Bc1Mode::kFour);
  const int found = Bc1KernelsFor(Bc1Kernel::kScalar).cube(t, e, mode, bound, out);
  stepCalls->push_back({StepCall::kCube, e, {}, bound, found});
  return found;
}

// Slot j of pairSteps moves these channels of colour (j / 2) % 2 by -1 (j even) or +1.
constexpr int kPairChannels[3][2] = {{0, 1}, {1, 2}, {0, 2}};

bool Near(int64_t error, int bound) {
  return error * 100 < static_cast<int64_t>(bound) * (100 + kBc1CubePairPercent);
}

TEST(Bc1Cube, TheFitTriesItWhereTheDescentStallsNearAStepOfTwoChannels) {
  // Gradients with noise, from near-flat to steep, so that descents stall at errors
  // below, inside and above the range the cube is tried in.
  std::mt19937 rng(7);
  const Bc1Kernels& scalar = Bc1KernelsFor(Bc1Kernel::kScalar);
  Bc1Kernels kernels = scalar;
  kernels.neighbours = RecordingNeighbours;
  kernels.errorAndNeighbours = RecordingErrorAndNeighbours;
  kernels.cube = RecordingGatedCube;
  std::vector<StepCall> calls;
  stepCalls = &calls;
  int tried = 0, wins = 0, farSkipped = 0, nearTried = 0;
  for (int n = 0; n < 600; ++n) {
    uint8_t rgba[64];
    NoisyGradientBc1TestBlock(rng, 24, 20, rgba);
    Bc1Texels t;
    GatherBc1Texels(rgba, 0xFFFF, &t);
    const Bc1Texels* one[1] = {&t};
    Bc1Fit fit;
    calls.clear();
    FitBc1Blocks(one, 1, kernels, &fit);
    SCOPED_TRACE(testing::Message() << "block " << n);
    // The four-colour descent runs first, and each of its passes starts from endpoints
    // whose weights it does not know (every later descent starts from known ones). Its
    // first stall is the first pass where no single step helps.
    size_t stall = calls.size();
    for (size_t i = 0; i < calls.size() && calls[i].kind == StepCall::kStepsWithError; ++i) {
      bool helps = false;
      for (int s : calls[i].errors) helps = helps || s < calls[i].error;
      if (!helps && calls[i].error > 0) {
        stall = i;
        break;
      }
    }
    const int error = stall < calls.size() ? calls[stall].error : 0;
    const bool inside = error >= kBc1CubeMinError && error <= 65535;
    const bool asked =
        inside && stall + 1 < calls.size() && calls[stall + 1].kind == StepCall::kCube;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].kind != StepCall::kCube) continue;
      // Only there, once, from the stalled endpoints and their error.
      ASSERT_TRUE(asked);
      EXPECT_EQ(i, stall + 1);
      EXPECT_TRUE(Same(calls[i].e, calls[stall].e));
      EXPECT_EQ(calls[i].error, error);
      // Whatever later stages do, the block ends no worse than what the cube found.
      EXPECT_LE(fit.error, calls[i].found);
      wins += calls[i].found < calls[i].error;
    }
    if (!inside) continue;
    // The steps of two channels of one colour from the stalled endpoints: with none
    // of them near the stalled error the cube is skipped; where the one whose single
    // steps sum to the least is near, it is tried.
    int pair[12];
    scalar.pairSteps(t, calls[stall].e, Bc1Mode::kFour, pair);
    int64_t nearest = INT_MAX, bySum = INT_MAX, leastSum = INT64_MAX;
    for (int j = 0; j < 12; ++j) {
      nearest = std::min<int64_t>(nearest, pair[j]);
      const int colour = (j / 2) % 2, up = j % 2;
      const int x = calls[stall].errors[4 * kPairChannels[j / 4][0] + 2 * colour + up];
      const int y = calls[stall].errors[4 * kPairChannels[j / 4][1] + 2 * colour + up];
      if (x == INT_MAX || y == INT_MAX) continue;
      if (static_cast<int64_t>(x) + y < leastSum) {
        leastSum = static_cast<int64_t>(x) + y;
        bySum = pair[j];
      }
    }
    if (!Near(nearest, error)) {
      EXPECT_FALSE(asked);
      ++farSkipped;
    }
    if (Near(bySum, error)) {
      EXPECT_TRUE(asked);
      ++nearTried;
    }
    tried += asked;
  }
  stepCalls = nullptr;
  if (kBc1CubeMinError > 65535) {
    // Switched off: the fit never calls it.
    EXPECT_EQ(tried, 0);
  } else {
    // The fixture exercises every side of the rule.
    EXPECT_GT(tried, 20);
    EXPECT_GT(wins, 5);
    EXPECT_GT(nearTried, 10);
    EXPECT_GT(farSkipped, 20);
  }
}

}  // namespace
