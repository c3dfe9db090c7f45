#include "dxt/working_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tiles/compressor.h"

namespace {

// Level copies and level buffers of large tiles run to hundreds of megabytes and
// are written once right after they are taken. From the heap they come as fresh
// 4 KiB pages, each a fault on first touch; mapped with a huge-page hint they
// fault once per 2 MiB. Blocks of kMappedFrom and more are mapped (and kept,
// below); smaller ones come from the heap, whose free lists keep them warm.
// Every block carries a header saying how it was taken.
constexpr size_t kMappedFrom = size_t{64} << 10;
constexpr size_t kHugePagesFrom = size_t{4} << 20;
constexpr size_t kHeader = 64;  // keeps the heap's 16-byte alignment and more

struct BlockHeader {
  size_t mappedBytes;  // 0: from the heap
};

// Released mappings are kept for the next calls, which ask for the same sizes
// tile after tile: a kept block has its pages already, where a fresh one costs
// the kernel a clearing of every page (and, with many threads faulting at once,
// a contended lock). The heap would not do for the middle sizes: it maps blocks
// of a few hundred KiB afresh or gives their pages back on release. A block is
// reused only for a request of at least two thirds of its size, and at most
// kKeptBytes stay kept. A call takes a few dozen blocks (levels, rings, strips
// of the mip chain), and two calls run at a time.
constexpr int kKeptBlocks = 128;
constexpr size_t kKeptBytes = size_t{256} << 20;

struct KeptBlock {
  unsigned char* base;
  size_t mappedBytes;
};

std::mutex keptMutex;
KeptBlock kept[kKeptBlocks];
int keptCount = 0;
size_t keptTotal = 0;

// The smallest kept block that fits total bytes without wasting more than a
// third of itself, taken out of the list; null when none does.
unsigned char* TakeKept(size_t total) {
  std::lock_guard<std::mutex> lock(keptMutex);
  int best = -1;
  for (int i = 0; i < keptCount; ++i) {
    const size_t size = kept[i].mappedBytes;
    if (size < total || size / 3 * 2 > total) continue;
    if (best < 0 || size < kept[best].mappedBytes) best = i;
  }
  if (best < 0) return nullptr;
  unsigned char* base = kept[best].base;
  keptTotal -= kept[best].mappedBytes;
  kept[best] = kept[--keptCount];
  return base;
}

// Unmaps every kept block: the address space is wanted elsewhere.
void UnmapKept() {
  std::lock_guard<std::mutex> lock(keptMutex);
  for (int i = 0; i < keptCount; ++i) munmap(kept[i].base, kept[i].mappedBytes);
  keptCount = 0;
  keptTotal = 0;
}

// Keeps the block when there is room, else unmaps it.
void KeepOrUnmap(unsigned char* base, size_t mappedBytes) {
  {
    std::lock_guard<std::mutex> lock(keptMutex);
    if (keptCount < kKeptBlocks && keptTotal + mappedBytes <= kKeptBytes) {
      kept[keptCount++] = KeptBlock{base, mappedBytes};
      keptTotal += mappedBytes;
      return;
    }
  }
  munmap(base, mappedBytes);
}

// Set by the program (tiles/compressor.h); read when memory runs short.
std::atomic<void (*)()> outOfMemoryNote{nullptr};

}  // namespace

void SetCompressorOutOfMemoryNote(void (*note)()) {
  outOfMemoryNote.store(note);
}

void ExitOutOfMemory() {
  printf("%s %s %s\n", "Not enough memory", "", "");
  fflush(stdout);
  if (void (*note)() = outOfMemoryNote.load()) note();
  exit(1);
}

void* AllocateWorkingBytes(size_t count, size_t element_size) {
  if (element_size != 0 && count > SIZE_MAX / element_size) ExitOutOfMemory();
  const size_t bytes = count * element_size;
  if (bytes > SIZE_MAX - kHeader) ExitOutOfMemory();
  const size_t total = bytes + kHeader;
  unsigned char* base = nullptr;
  if (bytes >= kMappedFrom) {
    base = TakeKept(total);
    if (base) return base + kHeader;  // its header still holds its mapped size
    void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      UnmapKept();
      mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (mapped == MAP_FAILED) ExitOutOfMemory();
    if (total >= kHugePagesFrom) madvise(mapped, total, MADV_HUGEPAGE);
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
    KeepOrUnmap(base, mapped);
  } else {
    free(base);
  }
}
