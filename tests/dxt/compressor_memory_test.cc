#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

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

}  // namespace
