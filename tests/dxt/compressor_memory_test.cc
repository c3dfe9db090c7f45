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
    for (const size_t mib :
         {size_t{4}, size_t{5}, size_t{48}, size_t{48}, size_t{12}, size_t{300}}) {
      void* block = AllocateWorkingBytes(mib * kMiB, 1);
      for (void* other : held) ASSERT_NE(block, other);
      memset(block, round + 1, mib * kMiB);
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

}  // namespace
