#include "support/prefault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

namespace {

// Blocks around the sizes where the work is split: below two huge pages (left
// alone), whole huge pages, and lengths that end inside a page.
TEST(PrefaultZeroBlock, LeavesEveryByteZero) {
  for (const size_t bytes : {size_t{0}, size_t{4095}, size_t{4} << 20, (size_t{4} << 20) + 1,
                             (size_t{37} << 20) + 123}) {
    void* block =
        mmap(nullptr, bytes + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    PrefaultZeroBlock(block, bytes);
    const auto* p = static_cast<const unsigned char*>(block);
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u) << bytes << " bytes";
    munmap(block, bytes + 1);
  }
}

}  // namespace
