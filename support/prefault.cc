// PrefaultZeroBlock, PrefaultAhead, the filler's hold and ReleaseWholePages of
// support/reserve.h.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/reserve.h"
#include "support/worker_pool.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kShareUnit = size_t{2} << 20;  // whole huge pages per thread
constexpr int kMostThreads = 16;

void TouchPages(volatile unsigned char* begin, size_t bytes) {
  for (size_t at = 0; at < bytes; at += kPage) begin[at] = 0;
}

// Ahead of a filler: this many threads from this many CPUs on. Cold pages
// cost this machine about 3 CPU-seconds a GiB; six keep ahead of a decoder.
constexpr int kAheadThreads = 6;
constexpr int kAheadFromCpus = 8;

// Never destroyed: its threads may still run when the process ends.
struct Ahead {
  unsigned char* base = nullptr;
  size_t bytes = 0;
  size_t pieces = 0;
  std::atomic<size_t> next{0};  // pieces below were taken by a thread or the filler
  std::unique_ptr<std::atomic<bool>[]> touched;
  size_t checked = 0;  // the filler's: pieces below are its own or touched
  size_t safeEnd = 0;  // the filler's: bytes below checked * kShareUnit
  std::vector<std::thread> threads;
};
Ahead* ahead = new Ahead;

void TouchAhead() {
  for (;;) {
    const size_t piece = ahead->next.fetch_add(1);
    if (piece >= ahead->pieces) return;
    const size_t begin = piece * kShareUnit;
    TouchPages(ahead->base + begin, std::min(kShareUnit, ahead->bytes - begin));
    ahead->touched[piece].store(true, std::memory_order_release);
    ahead->touched[piece].notify_all();
  }
}

// The filler's hold: none while the end is the largest size_t. Never
// destroyed: a process may end while its filler waits here.
constexpr size_t kNoHold = ~size_t{0};
struct Hold {
  std::atomic<size_t> end{kNoHold};
  std::mutex lock;
  std::condition_variable moved;
};
Hold* hold = new Hold;

void SetHoldEnd(size_t end) {
  {
    std::lock_guard<std::mutex> locked(hold->lock);
    hold->end.store(end, std::memory_order_release);
  }
  hold->moved.notify_all();
}

void WaitForHold(size_t end) {
  std::unique_lock<std::mutex> locked(hold->lock);
  hold->moved.wait(locked, [end] { return hold->end.load(std::memory_order_acquire) >= end; });
}

}  // namespace

void HoldFillingBelow(size_t end) {
  SetHoldEnd(std::min(end, kNoHold - 1));
}

void LetFillingReach(size_t end) {
  {
    std::lock_guard<std::mutex> locked(hold->lock);
    const size_t now = hold->end.load(std::memory_order_relaxed);
    if (now == kNoHold || end <= now) return;
    hold->end.store(std::min(end, kNoHold - 1), std::memory_order_release);
  }
  hold->moved.notify_all();
}

void EndFillingHold() {
  SetHoldEnd(kNoHold);
}

void PrefaultAhead(void* block, size_t bytes) {
  FinishPrefaultAhead();
#ifdef PICTILER_FUZZING
  // The fuzz build goes on after a fatal end and frees the block while the
  // threads could still write to it.
  const int cpus = 1;
#else
  const int cpus = AvailableCpus();
#endif
  if (cpus < kAheadFromCpus || bytes < 2 * kShareUnit) {
    PrefaultZeroBlock(block, bytes);
    return;
  }
  ahead->base = static_cast<unsigned char*>(block);
  ahead->bytes = bytes;
  ahead->pieces = (bytes + kShareUnit - 1) / kShareUnit;
  ahead->touched.reset(new std::atomic<bool>[ahead->pieces]);
  for (size_t i = 0; i < ahead->pieces; i++) ahead->touched[i].store(false);
  ahead->next.store(0);
  ahead->checked = 0;
  ahead->safeEnd = 0;
  for (int t = 0; t < kAheadThreads; t++) {
    try {
      ahead->threads.emplace_back(TouchAhead);
    } catch (const std::system_error&) {
      break;  // the filler faults in what no thread takes
    }
  }
}

void FillingReaches(size_t end) {
  if (end > hold->end.load(std::memory_order_acquire)) WaitForHold(end);
  if (end <= ahead->safeEnd || ahead->pieces == 0) return;
  const size_t last = std::min(ahead->pieces, (end + kShareUnit - 1) / kShareUnit);
  size_t taken = ahead->next.load();
  while (taken < last && !ahead->next.compare_exchange_weak(taken, last)) {
  }
  // Pieces from taken on are the filler's; those below, the threads'.
  for (; ahead->checked < std::min(taken, last); ahead->checked++) {
    ahead->touched[ahead->checked].wait(false, std::memory_order_acquire);
  }
  ahead->checked = last;
  ahead->safeEnd = last * kShareUnit;
}

void FinishPrefaultAhead() {
  for (std::thread& thread : ahead->threads) thread.join();
  ahead->threads.clear();
  ahead->pieces = 0;
  ahead->safeEnd = 0;
  ahead->touched.reset();
}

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
