#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "support/reserve.h"
#include "support/worker_pool.h"

namespace {

// Pages of [block, block + bytes) that are in memory.
size_t ResidentPages(void* block, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  EXPECT_EQ(mincore(block, bytes, resident.data()), 0);
  size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count;
}

// Blocks around the sizes where the work is split: below two huge pages (left
// alone), whole huge pages, and lengths that end inside a page. A block worth
// the threads has every page in memory afterwards, before anyone reads it, and
// every byte still zero.
TEST(PrefaultZeroBlock, FaultsInEveryPageAndLeavesEveryByteZero) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const bool threads = AvailableCpus() > 1;
  for (const size_t bytes : {size_t{0}, size_t{4095}, size_t{4} << 20, (size_t{4} << 20) + 1,
                             (size_t{37} << 20) + 123}) {
    SCOPED_TRACE(testing::Message() << bytes << " bytes");
    void* block =
        mmap(nullptr, bytes + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    ASSERT_EQ(ResidentPages(block, bytes + 1), 0u);
    PrefaultZeroBlock(block, bytes);
    if (threads && bytes >= size_t{4} << 20) {
      EXPECT_EQ(ResidentPages(block, bytes), (bytes + page - 1) / page);
    }
    const auto* p = static_cast<const unsigned char*>(block);
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    munmap(block, bytes + 1);
  }
}

// A filler that writes a block front to back, row by row (as fast as it can), announcing each row
// with FillingReaches, while the threads fault pages in ahead of it: no zero
// write of theirs lands on a byte the filler wrote, whatever the row length
// (rows that straddle pieces, rows longer than a piece), and every page is in
// memory at the end. Twice in a row, as for two pictures.
TEST(PrefaultAhead, NoZeroWriteLandsAfterTheFillersWrite) {
  for (const size_t rowBytes : {size_t{3000}, size_t{1} << 20, (size_t{5} << 20) + 7}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(testing::Message() << rowBytes << "-byte rows, round " << round);
      const size_t bytes = (size_t{37} << 20) + 123;
      void* block =
          mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(block, MAP_FAILED);
      auto* p = static_cast<unsigned char*>(block);
      PrefaultAhead(block, bytes);
      for (size_t at = 0; at < bytes; at += rowBytes) {
        const size_t end = std::min(bytes, at + rowBytes);
        FillingReaches(end);
        memset(p + at, static_cast<int>(at / rowBytes % 253 + 1), end - at);
      }
      FinishPrefaultAhead();
      size_t wrong = 0;
      for (size_t i = 0; i < bytes; ++i) {
        wrong += p[i] != static_cast<unsigned char>(i / rowBytes % 253 + 1);
      }
      EXPECT_EQ(wrong, 0u);
      const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      EXPECT_EQ(ResidentPages(block, bytes), (bytes + page - 1) / page);
      munmap(block, bytes);
    }
  }
}

// A filler held below an end stops before the first row that would reach past
// it, goes on as far as each LetFillingReach lets it, and runs to its end once
// the hold is lifted; an end moved back, or moved on with no hold, changes
// nothing. Filled both where threads fault pages in ahead and where none do.
TEST(FillingHold, FillerStopsWhereItIsHeldAndGoesOnWhenLet) {
  const size_t rowBytes = 100000, rows = 400, bytes = rowBytes * rows;
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "faulted in ahead" : "no threads ahead");
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto* p = static_cast<unsigned char*>(block);
    if (ahead) PrefaultAhead(block, bytes);
    LetFillingReach(rowBytes);  // no hold yet: nothing to move
    HoldFillingBelow(10 * rowBytes + 5);
    std::atomic<size_t> filled{0};
    std::thread filler([&] {
      for (size_t row = 0; row < rows; ++row) {
        FillingReaches((row + 1) * rowBytes);
        memset(p + row * rowBytes, 1, rowBytes);
        filled.store(row + 1);
      }
      if (ahead) FinishPrefaultAhead();
    });
    // The rows written a while after the filler has come to at least expected
    // (or after some seconds without).
    const auto settled = [&](size_t expected) {
      for (int wait = 0; wait < 500 && filled.load() < expected; wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return filled.load();
    };
    EXPECT_EQ(settled(10), 10u);
    LetFillingReach(5 * rowBytes);
    EXPECT_EQ(settled(10), 10u);
    LetFillingReach(250 * rowBytes);
    EXPECT_EQ(settled(250), 250u);
    EndFillingHold();
    filler.join();
    EXPECT_EQ(filled.load(), rows);
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i) wrong += p[i] != 1;
    EXPECT_EQ(wrong, 0u);
    munmap(block, bytes);
  }
}

// Only the 2 MiB pieces wholly inside the range go back (and then read zero);
// every byte outside them keeps its value, for ranges that start and end inside
// a piece, on a piece's edge, or hold no whole piece.
TEST(ReleaseWholePages, GivesBackOnlyWholePiecesInsideTheRange) {
  const size_t piece = size_t{2} << 20;
  const size_t bytes = 8 * piece;
  void* mapped =
      mmap(nullptr, bytes + piece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* block = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(mapped) + piece - 1) /
                                                 piece * piece);
  struct Range {
    size_t from;
    size_t length;
  };
  for (const Range& range : {Range{123, 3 * piece}, Range{piece, 2 * piece},
                             Range{piece + 5, piece - 10}, Range{0, 0}, Range{7, 8 * piece - 7}}) {
    SCOPED_TRACE(testing::Message() << range.from << " + " << range.length);
    for (size_t i = 0; i < bytes; ++i) block[i] = static_cast<unsigned char>(i % 251 + 1);
    ReleaseWholePages(block + range.from, range.length);
    const size_t first = (range.from + piece - 1) / piece * piece;
    const size_t end = (range.from + range.length) / piece * piece;
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const bool released = i >= first && i < end;
      wrong += block[i] != (released ? 0 : static_cast<unsigned char>(i % 251 + 1));
    }
    EXPECT_EQ(wrong, 0u);
  }
  munmap(mapped, bytes + piece);
}

}  // namespace
