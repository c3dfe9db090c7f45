/*
 * Checks Reserve together with the table that records its blocks. Reserve takes the address of a
 * pointer variable: null asks for a new block, a known block is given back and replaced, and an
 * unknown address is logged and replaced. SlotOf finds a block's table entry, while
 * LiveReservations and ReservedBytes give the totals. Blocks stay reserved after a test, so the
 * tests compare totals before and after a call. Errors are read back from tm.log.
 */
#include "support/reserve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"
#include "support/log.h"

namespace {

// Read during static initialization, before a test can reserve anything.
const int32_t liveAtStart = LiveReservations();
const int64_t bytesAtStart = ReservedBytes();

constexpr char kUnableToRelease[] = "tmsystem:  ERROR, unable to release memory\n";
constexpr char kTooMany[] = "tmsystem:  ERROR, too many reserves\n";
constexpr char kUnableToReserve[] = "tmsystem:  ERROR, unable to reserve memory\n";

// Returns the lowest matching slot, or -1 if there is none. Null is a valid argument, since free
// slots hold a null block.
int SlotOf(const void* block) {
  for (int i = 0; i < kReservationSlots; ++i)
    if (ReservationSlot(i).block == block) return i;
  return -1;
}

int FirstFreeSlot() {
  return SlotOf(nullptr);
}

bool AllZero(const unsigned char* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Errors go to tm.log in the current directory; each test gets its own.
class ReserveTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  ChangeDir cd_{dir_.path()};
  std::string Logged() { return ReadFileText(dir_ / "tm.log"); }
};

TEST_F(ReserveTest, TableStartsEmpty) {
  EXPECT_EQ(liveAtStart, 0);
  EXPECT_EQ(bytesAtStart, 0);
}

TEST_F(ReserveTest, NewBlocksAreZeroAlignedAndRecorded) {
  // Small sizes come from the heap, the large ones are mapped.
  const int64_t sizes[] = {0, 1, 31, 33, 4096, 262143, 262144, 1 << 20, 48 << 20};
  std::vector<unsigned char*> blocks;
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    const int32_t live = LiveReservations();
    const int64_t bytes = ReservedBytes();
    // Must be read before Reserve fills that slot; new blocks are expected in the lowest free one.
    const int expectedSlot = FirstFreeSlot();
    unsigned char* block = nullptr;
    Reserve(&block, size, "picture");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    EXPECT_TRUE(AllZero(block, size));
    memset(block, 0xAB, static_cast<size_t>(size));  // the whole size is writable
    EXPECT_EQ(SlotOf(block), expectedSlot);
    // The table keeps the size asked for, not a rounded one; even a size of 0 gets a block and a
    // slot.
    EXPECT_EQ(ReservationSlot(expectedSlot).size, size);
    EXPECT_STREQ(ReservationSlot(expectedSlot).name, "picture");
    EXPECT_EQ(LiveReservations(), live + 1);
    EXPECT_EQ(ReservedBytes(), bytes + size);
    // Earlier blocks are still held, so an equal address would mean that memory was handed out
    // twice.
    for (unsigned char* other : blocks) EXPECT_NE(other, block);
    blocks.push_back(block);
  }
  EXPECT_EQ(Logged(), "");
}

TEST_F(ReserveTest, ReservingAgainGivesBackTheOldBlockFirst) {
  // The two sizes on each side give all four changes between a small and a large block.
  for (int64_t firstSize : {int64_t{100}, int64_t{8} << 20}) {
    for (int64_t secondSize : {int64_t{50}, int64_t{16} << 20}) {
      SCOPED_TRACE(std::to_string(firstSize) + " then " + std::to_string(secondSize));
      unsigned char* block = nullptr;
      Reserve(&block, firstSize, "first");
      ASSERT_NE(block, nullptr);
      const int slot = SlotOf(block);
      // Dirties the old block, so the zero check below fails if its memory is reused without
      // clearing.
      memset(block, 0x5A, static_cast<size_t>(firstSize));
      const int32_t live = LiveReservations();
      const int64_t bytes = ReservedBytes();

      Reserve(&block, secondSize, "second");
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(LiveReservations(), live);
      // For 100 then 50 the total drops by 50, while the number of live blocks stays the same.
      EXPECT_EQ(ReservedBytes(), bytes - firstSize + secondSize);
      EXPECT_TRUE(AllZero(block, secondSize));
      // The freed slot is the lowest free one unless an earlier test left a gap.
      EXPECT_LE(SlotOf(block), slot);
      EXPECT_STREQ(ReservationSlot(SlotOf(block)).name, "second");
    }
  }
  EXPECT_EQ(Logged(), "");
}

TEST_F(ReserveTest, UnknownAddressIsLoggedLeftAloneAndReplaced) {
  // An address on the stack is not in the table, so Reserve can neither release it nor write to
  // it.
  unsigned char foreign[64];
  memset(foreign, 0x77, sizeof foreign);
  unsigned char* variable = foreign;
  const int32_t live = LiveReservations();
  Reserve(&variable, 10, nullptr);
  ASSERT_NE(variable, nullptr);
  EXPECT_NE(variable, foreign);
  // Nothing was given back, so the count rises by one, unlike when a known block is replaced.
  EXPECT_EQ(LiveReservations(), live + 1);
  for (unsigned char b : foreign) EXPECT_EQ(b, 0x77);
  EXPECT_EQ(Logged(), kUnableToRelease);
}

TEST_F(ReserveTest, NamesAreCopiedAndCutAtSixtyThreeCharacters) {
  struct Case {
    std::string given;
    std::string recorded;
  };
  const std::string s63(63, 'n'), s80(80, 'm');
  const Case cases[] = {
      {"photo_44pic.cpg", "photo_44pic.cpg"}, {s63, s63}, {s80, s80.substr(0, 63)}};
  for (const Case& c : cases) {
    std::string name = c.given;
    unsigned char* block = nullptr;
    Reserve(&block, 8, name.c_str());
    name.assign(name.size(), 'X');  // the table holds its own copy
    const ReservationSlotView view = ReservationSlot(SlotOf(block));
    EXPECT_EQ(std::string(view.name), c.recorded);
    // Everything after the name must be zero, so a longer name used earlier in the slot leaves no
    // remains. Of the 80 characters, 63 are kept, followed by a NUL.
    for (size_t i = c.recorded.size(); i < kReservationNameSize; ++i) EXPECT_EQ(view.name[i], 0);
  }
  unsigned char* unnamed = nullptr;
  Reserve(&unnamed, 8, nullptr);
  EXPECT_STREQ(ReservationSlot(SlotOf(unnamed)).name, "noname");

  // Names are not keys.
  unsigned char* a = nullptr;
  unsigned char* b = nullptr;
  Reserve(&a, 8, "same");
  Reserve(&b, 8, "same");
  // Two variables with the same name hold separate blocks; only the address identifies a
  // reservation.
  EXPECT_NE(SlotOf(a), SlotOf(b));
}

TEST_F(ReserveTest, FailedAllocationLeavesTheVariableNull) {
  // A negative size, a petabyte, and a size that overflows as soon as anything is added to it for
  // alignment.
  const int64_t impossible[] = {-1, int64_t{1} << 50, INT64_MAX};
  for (int64_t size : impossible) {
    SCOPED_TRACE(size);
    const int32_t live = LiveReservations();
    const int64_t bytes = ReservedBytes();
    unsigned char* block = nullptr;
    Reserve(&block, size, "too big");
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(LiveReservations(), live);
    EXPECT_EQ(ReservedBytes(), bytes);
  }
  // A known block is still given back before the failing request.
  unsigned char* block = nullptr;
  Reserve(&block, 64, "held");
  // Remembered now because block is null after the failed call, and SlotOf would then find some
  // free slot instead.
  const int slot = SlotOf(block);
  Reserve(&block, -5, "held");
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(ReservationSlot(slot).block, nullptr);

  std::string expected;
  // Three impossible sizes and the -5 make four failures. Giving back the held block logs nothing.
  for (int i = 0; i < 4; ++i) expected += kUnableToReserve;
  EXPECT_EQ(Logged(), expected);
}

// Fills every slot, so it runs in a child process of its own.
void FullTableScenario() {
  unsigned char* last = nullptr;
  for (int free = kReservationSlots - LiveReservations(); free > 0; --free) {
    // Without this reset, Reserve would replace the previous block and the table would never fill.
    last = nullptr;
    Reserve(&last, 0, "filler");
  }
  unsigned char* fresh = nullptr;
  Reserve(&fresh, 16, "one more");
  const bool refused = fresh == nullptr;
  // The block in last is given back first, which frees the one slot this request needs.
  Reserve(&last, 16, "reused");
  const bool reused = last != nullptr && SlotOf(last) >= 0;
  const std::string logged = ReadFileText("tm.log");
  if (LiveReservations() != kReservationSlots) {
    fprintf(stderr, "live %d\n", LiveReservations());
    exit(2);
  }
  // The log must hold exactly one line, from the refused request, so the replacement may not log
  // anything.
  exit(refused && reused && logged == kTooMany ? 0 : 1);
}

TEST_F(ReserveTest, FullTableRefusesNewBlocksButReplacesKnownOnes) {
  // This style runs the test binary anew for the child, so the table is filled there and not in
  // the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FullTableScenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
