#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dxt/working_memory.h"

namespace {

// The message goes to standard output; the child sends it to standard error so
// that the death test can read it.
void AllocateThroughStderr(size_t count, size_t element_size) {
  fflush(stdout);
  dup2(2, 1);
  AllocateWorkingBytes(count, element_size);
}

TEST(CompressorMemory, NoMemoryForAWorkingImageEndsTheProcess) {
  EXPECT_EXIT(AllocateThroughStderr(SIZE_MAX / 2, 4), ::testing::ExitedWithCode(1),
              "^Not enough memory  \n$");
}

// Kept blocks come back for requests of similar size, never to two holders at
// once, and whole: every byte of a block taken again can be written.
TEST(CompressorMemory, ReleasedBlocksServeLaterRequests) {
  constexpr size_t kMiB = size_t{1} << 20;
  for (int round = 0; round < 3; ++round) {
    std::vector<void*> held;
    // Sizes in KiB: small heap blocks, kept mappings of every size, and one
    // larger than all that is kept together.
    for (const size_t kib :
         {size_t{1}, size_t{63}, size_t{64}, size_t{100}, size_t{100}, size_t{700}, size_t{4096},
          size_t{5120}, size_t{49152}, size_t{49152}, size_t{12288}, size_t{307200}}) {
      void* block = AllocateWorkingBytes(kib * 1024, 1);
      for (void* other : held) ASSERT_NE(block, other);
      memset(block, round + 1, kib * 1024);
      held.push_back(block);
    }
    for (void* block : held) ReleaseWorkingBytes(block);
  }
  // A small request does not take a large kept block; both still work.
  void* large = AllocateWorkingBytes(48 * kMiB, 1);
  ReleaseWorkingBytes(large);
  void* small = AllocateWorkingBytes(4 * kMiB, 1);
  memset(small, 7, 4 * kMiB);
  void* again = AllocateWorkingBytes(40 * kMiB, 1);
  memset(again, 9, 40 * kMiB);
  EXPECT_EQ(static_cast<unsigned char*>(small)[4 * kMiB - 1], 7);
  ReleaseWorkingBytes(small);
  ReleaseWorkingBytes(again);
}

// The next tile asks for the same sizes: a block of a middle size released by
// one call is the block the next request of that size gets, pages and all.
TEST(CompressorMemory, MiddleSizedBlocksAreHandedOutAgain) {
  for (const size_t bytes : {size_t{96} << 10, size_t{768} << 10, size_t{3} << 20}) {
    SCOPED_TRACE(bytes);
    void* first = AllocateWorkingBytes(bytes, 1);
    memset(first, 1, bytes);
    ReleaseWorkingBytes(first);
    void* second = AllocateWorkingBytes(bytes, 1);
    EXPECT_EQ(second, first);
    memset(second, 2, bytes);
    ReleaseWorkingBytes(second);
  }
}

}  // namespace
