#include "dxt/working_memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Level copies and level buffers of large tiles run to hundreds of megabytes and
// are written once right after they are taken. From the heap they come as fresh
// 4 KiB pages, each a fault on first touch; mapped with a huge-page hint they
// fault once per 2 MiB. Every block carries a header saying how it was taken.
constexpr size_t kMappedFrom = size_t{4} << 20;
constexpr size_t kHeader = 64;  // keeps the heap's 16-byte alignment and more

struct BlockHeader {
  size_t mappedBytes;  // 0: from the heap
};

}  // namespace

void ExitOutOfMemory() {
  printf("%s %s %s\n", "Not enough memory", "", "");
  fflush(stdout);
  exit(1);
}

void* AllocateWorkingBytes(size_t count, size_t element_size) {
  if (element_size != 0 && count > SIZE_MAX / element_size) ExitOutOfMemory();
  const size_t bytes = count * element_size;
  if (bytes > SIZE_MAX - kHeader) ExitOutOfMemory();
  const size_t total = bytes + kHeader;
  unsigned char* base = nullptr;
  if (bytes >= kMappedFrom) {
    void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) ExitOutOfMemory();
    madvise(mapped, total, MADV_HUGEPAGE);
    base = static_cast<unsigned char*>(mapped);
    reinterpret_cast<BlockHeader*>(base)->mappedBytes = total;
  } else {
    base = static_cast<unsigned char*>(malloc(total));
    if (!base) ExitOutOfMemory();
    reinterpret_cast<BlockHeader*>(base)->mappedBytes = 0;
  }
  return base + kHeader;
}

void ReleaseWorkingBytes(void* block) {
  if (!block) return;
  unsigned char* base = static_cast<unsigned char*>(block) - kHeader;
  const size_t mapped = reinterpret_cast<BlockHeader*>(base)->mappedBytes;
  if (mapped) {
    munmap(base, mapped);
  } else {
    free(base);
  }
}
