// The descent's choice among the single steps and among the joint steps: the lowest
// error below the current one, ties to the earlier step, and the vector forms give the
// same choice.
#include "dxt/bc1_step_choice.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {

struct ChoiceCase {
  const char* what;
  // Slot s keeps its down step at index 2*s and its up step at 2*s + 1, so the lone 40 at index 7
  // means slot 3, direction +1.
  int errors[12];
  int error;
  // With no error below the current one, best is -1 and bestError is the current error itself.
  int best, dir, bestError;
  // Bit s of helps is set when either step of slot s is below error; bit s of up when the up step
  // is the lower of the two, a tie counting as down.
  unsigned helps, up;
};

// Stands for a step that would leave the range. No int is greater, so a strict comparison with the
// current error never picks it.
constexpr int M = INT_MAX;

// In the earlier-slot case, index 3 (slot 1 up) and index 8 (slot 4 down) both hold 20 against 45:
// slot 1 wins, helps is bits 1 and 4, 0x12, and up is bit 1, 0x2.
const ChoiceCase kCases[] = {
    {"none helps", {9, 9, 10, 11, 12, 13, 9, 9, 20, 30, M, M}, 9, -1, 0, 9, 0, 0},
    {"an equal error does not help", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 9, -1, 0, 9, 0, 0},
    {"out-of-range steps never help", {M, M, M, M, M, M, M, M, M, M, M, M}, 5, -1, 0, 5, 0, 0},
    {"one up step", {50, 50, 50, 50, 50, 50, 50, 40, 50, 50, 50, 50}, 45, 3, 1, 40, 0x8, 0x8},
    {"down on a tie within a slot",
     {50, 50, 50, 50, 30, 30, 50, 50, 50, 50, 50, 50},
     45,
     2,
     -1,
     30,
     0x4,
     0},
    {"the earlier slot on a tie",
     {50, 50, 50, 20, 50, 50, 50, 50, 20, 50, 50, 50},
     45,
     1,
     1,
     20,
     0x12,
     0x2},
    {"the lowest of several",
     {44, 50, 50, 43, 50, 50, 50, 50, 50, 50, 41, 42},
     45,
     5,
     -1,
     41,
     0x23,
     0x2},
    {"every slot helps", {1, 2, 4, 3, 5, 6, 8, 7, 9, 10, 12, 11}, 100, 0, -1, 1, 0x3F, 0x2A},
    {"the last slot's up step", {M, M, M, M, M, M, M, M, M, M, 60, 7}, 8, 5, 1, 7, 0x20, 0x20},
};

// Compares dir only when a step was chosen, and up only in the bits of slots that help, since the
// other values carry no meaning and the two forms may differ there.
void ExpectChoice(const Bc1StepChoice& got, const ChoiceCase& c) {
  EXPECT_EQ(got.best, c.best);
  if (c.best >= 0) {
    EXPECT_EQ(got.dir, c.dir);
  }
  EXPECT_EQ(got.error, c.bestError);
  EXPECT_EQ(got.helps, c.helps);
  EXPECT_EQ(got.up & got.helps, c.up);
  EXPECT_EQ(got.helping, __builtin_popcount(c.helps));
}

TEST(Bc1StepChoice, ChoosesTheLowestErrorBelowTheCurrentOneEarliestFirst) {
  for (const ChoiceCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ExpectChoice(Bc1ChooseStep(c.errors, c.error), c);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // AVX2 instructions fault on a processor without them, so the vector form runs only after this
    // check.
    if (__builtin_cpu_supports("avx2")) {
      ExpectChoice(Bc1ChooseStepAvx2(c.errors, c.error), c);
    }
#endif
  }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(Bc1StepChoice, VectorChoiceIsTheScalarOne) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(5);
  for (int n = 0; n < 20000; ++n) {
    // Few distinct values, so that ties and errors equal to the current one are common.
    int errors[12];
    const int spread = n % 3 == 0 ? 4 : 1000;
    for (int& e : errors) e = rng() % 8 == 0 ? INT_MAX : 100 + static_cast<int>(rng() % spread);
    // Reaches one past the entries: with spread 4 they lie in 100..103 and error in 100..104, so
    // 100 lets no step help and 104 lets each finite one help.
    const int error = 100 + static_cast<int>(rng() % (spread + 1));
    const Bc1StepChoice want = Bc1ChooseStep(errors, error);
    const Bc1StepChoice got = Bc1ChooseStepAvx2(errors, error);
    ASSERT_EQ(got.best, want.best) << n;
    ASSERT_EQ(got.error, want.error) << n;
    ASSERT_EQ(got.helps, want.helps) << n;
    ASSERT_EQ(got.helping, want.helping) << n;
    // Directions matter for the slots that help.
    ASSERT_EQ(got.up & got.helps, want.up & want.helps) << n;
    if (want.best >= 0) {
      ASSERT_EQ(got.dir, want.dir) << n;
    }
  }
}
#endif

// index is a plain position in errors, not a slot, and -1 when nothing is below error; lowest is
// then error itself.
struct JointCase {
  const char* what;
  int errors[16];
  int error;
  int index, lowest;
};

const JointCase kJointCases[] = {
    {"none below", {9, 9, 10, 11, 12, 13, 9, 9, 20, 30, M, M, 9, 9, 9, 9}, 9, -1, 9},
    {"all out of range", {M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M}, 5, -1, 5},
    {"the first of equal lowest",
     {50, 50, 20, 50, 50, 50, 50, 50, 50, 20, 50, 50, 50, 50, 50, 20},
     45,
     2,
     20},
    {"the lowest, not the first below",
     {44, 50, 50, 43, 50, 50, 50, 50, 50, 50, 41, 42, 50, 50, 50, 50},
     45,
     10,
     41},
    {"in the second half", {M, M, M, M, M, M, M, M, M, M, M, M, 60, 7, 8, 7}, 8, 13, 7},
    {"the last", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 3}, 9, 15, 3},
};

TEST(Bc1StepChoice, JointChoiceIsTheFirstOfTheLowestBelowTheCurrentError) {
  for (const JointCase& c : kJointCases) {
    SCOPED_TRACE(c.what);
    // No row expects 0, so a call that does not store its result is noticed.
    int lowest = 0;
    EXPECT_EQ(Bc1ChooseJoint(c.errors, c.error, &lowest), c.index);
    EXPECT_EQ(lowest, c.lowest);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
      // Cleared again, or the scalar call's value would pass for one the vector form never wrote.
      lowest = 0;
      EXPECT_EQ(Bc1ChooseJointAvx2(c.errors, c.error, &lowest), c.index);
      EXPECT_EQ(lowest, c.lowest);
    }
#endif
  }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(Bc1StepChoice, VectorJointChoiceIsTheScalarOne) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    int errors[16];
    // Four values over sixteen entries force repeats, which test that both forms take the first of
    // equal ones.
    const int spread = n % 3 == 0 ? 4 : 1000;
    for (int& e : errors) e = rng() % 8 == 0 ? INT_MAX : 100 + static_cast<int>(rng() % spread);
    const int error = 100 + static_cast<int>(rng() % (spread + 1));
    int want = 0, got = 0;
    ASSERT_EQ(Bc1ChooseJointAvx2(errors, error, &got), Bc1ChooseJoint(errors, error, &want)) << n;
    ASSERT_EQ(got, want) << n;
  }
}
#endif

}  // namespace
