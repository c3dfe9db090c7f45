// PrefaultZeroBlock and ReleaseWholePages of support/reserve.h.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "support/reserve.h"
#include "support/worker_pool.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kShareUnit = size_t{2} << 20;  // whole huge pages per thread
constexpr int kMostThreads = 16;

void TouchPages(volatile unsigned char* begin, size_t bytes) {
  for (size_t at = 0; at < bytes; at += kPage) begin[at] = 0;
}

}  // namespace

void PrefaultZeroBlock(void* block, size_t bytes) {
  const int threads = std::clamp(AvailableCpus(), 1, kMostThreads);
  if (threads < 2 || bytes < 2 * kShareUnit) return;
  auto* base = static_cast<unsigned char*>(block);
  const size_t units = (bytes + kShareUnit - 1) / kShareUnit;
  const size_t perShare = (units + threads - 1) / threads * kShareUnit;
  const int64_t shares = static_cast<int64_t>((bytes + perShare - 1) / perShare);
  auto touch = [&](int64_t share, int) {
    const size_t begin = static_cast<size_t>(share) * perShare;
    TouchPages(base + begin, std::min(perShare, bytes - begin));
  };
  ParallelFor(shares, threads, touch);
}

void ReleaseWholePages(void* block, size_t bytes) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (begin + kShareUnit - 1) / kShareUnit * kShareUnit;
  const uintptr_t end = (begin + bytes) / kShareUnit * kShareUnit;
  if (end <= first) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}
