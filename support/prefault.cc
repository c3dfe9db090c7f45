#include "support/prefault.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kShareUnit = size_t{2} << 20;  // whole huge pages per thread
constexpr int kMostThreads = 16;

void TouchPages(volatile unsigned char* begin, size_t bytes) {
  for (size_t at = 0; at < bytes; at += kPage) begin[at] = 0;
}

int ThreadsToUse() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp(CPU_COUNT(&set), 1, kMostThreads);
}

}  // namespace

void PrefaultZeroBlock(void* block, size_t bytes) {
  const int threads = ThreadsToUse();
  if (threads < 2 || bytes < 2 * kShareUnit) return;
  auto* base = static_cast<unsigned char*>(block);
  const size_t units = (bytes + kShareUnit - 1) / kShareUnit;
  const size_t per_thread = (units + threads - 1) / threads * kShareUnit;
  std::vector<std::thread> helpers;
  for (int t = 0; t < threads; ++t) {
    const size_t begin = t * per_thread;
    if (begin >= bytes) break;
    const size_t length = std::min(per_thread, bytes - begin);
    try {
      helpers.emplace_back(TouchPages, base + begin, length);
    } catch (const std::system_error&) {
      break;
    }
  }
  for (std::thread& helper : helpers) helper.join();
}
