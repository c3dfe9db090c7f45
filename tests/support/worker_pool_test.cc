#include "support/worker_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Every index runs exactly once, on slots below the thread count, and no two
// participants that run at the same time share a slot.
TEST(ParallelFor, RunsEveryIndexOnceOnDistinctSlots) {
  for (const int threads : {1, 2, 4, 64}) {
    for (const int64_t count : {int64_t{0}, int64_t{1}, int64_t{7}, int64_t{5000}}) {
      SCOPED_TRACE(testing::Message() << count << " indices on " << threads << " threads");
      std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
      std::vector<std::atomic<int>> inSlot(static_cast<size_t>(threads));
      std::atomic<int> badSlots{0};
      std::atomic<int> sharedSlots{0};
      auto body = [&](int64_t index, int slot) {
        if (slot < 0 || slot >= threads) {
          badSlots++;
          return;
        }
        if (inSlot[slot].fetch_add(1) != 0) sharedSlots++;
        runs[static_cast<size_t>(index)]++;
        inSlot[slot].fetch_sub(1);
      };
      ParallelFor(count, threads, body);
      EXPECT_EQ(badSlots.load(), 0);
      EXPECT_EQ(sharedSlots.load(), 0);
      for (int64_t i = 0; i < count; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i;
    }
  }
}

// Callers on several threads share the pool; each gets all of its own indices.
TEST(ParallelFor, CallsFromSeveralThreadsKeepTheirWork) {
  constexpr int kCallers = 6;
  constexpr int64_t kCount = 2000;
  std::vector<int64_t> sums(kCallers, 0);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&sums, c] {
      for (int round = 0; round < 20; ++round) {
        std::atomic<int64_t> sum{0};
        auto body = [&](int64_t index, int) { sum += index + c; };
        ParallelFor(kCount, 4, body);
        sums[c] += sum.load();
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int c = 0; c < kCallers; ++c) {
    EXPECT_EQ(sums[c], 20 * (kCount * (kCount - 1) / 2 + kCount * c)) << "caller " << c;
  }
}

// The CPUs of the affinity mask, also when it is narrowed to one.
TEST(AvailableCpus, CountsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(AvailableCpus(), CPU_COUNT(&saved));
  std::thread pinned([&saved] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(AvailableCpus(), 1);
  });
  pinned.join();
}

}  // namespace
