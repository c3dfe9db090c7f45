#include "support/worker_pool.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PICTILER_CPU_RELAX() _mm_pause()
#else
#define PICTILER_CPU_RELAX() std::this_thread::yield()
#endif

namespace {

// How long a thread waits on an atomic before it goes to sleep. Consecutive
// ParallelFor calls of one compressor call come some tens of microseconds apart
// (the chain's steps, with a little serial work between them); a worker that is
// still spinning takes the next one up without a wake-up. Measured on 2048 x 2048
// calls on 15 threads: 50 us makes them about an eighth faster than 20 us, and
// longer spins add nothing. Longer gaps (between tiles and files) are better
// slept through: every spinning worker takes a core from the threads that have
// work.
constexpr std::chrono::microseconds kSpinTime{50};
// Pauses between two looks at the clock.
constexpr int kPausesPerClockRead = 16;

// Spins until done() or kSpinTime has passed; returns done().
template <class Done>
bool SpinBriefly(const Done& done) {
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < kPausesPerClockRead; ++i) {
      if (done()) return true;
      PICTILER_CPU_RELAX();
    }
    if (std::chrono::steady_clock::now() >= end) return done();
  }
}

struct Job {
  ParallelTask task;
  void* context;
  int64_t count;
  int max_helpers;
  std::atomic<int64_t> next{0};
  int helpers_joined = 0;   // guarded by Pool::mutex
  int helpers_running = 0;  // guarded by Pool::mutex
  std::atomic<int> helpers_running_hint{0};
};

struct Pool {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable helpers_done;
  std::deque<Job*> jobs;            // guarded by mutex
  int threads = 0;                  // guarded by mutex
  std::atomic<int> queued_hint{0};  // jobs.size(), read without the lock while spinning
};

// Never destroyed: the workers sleep on its condition variable until the process
// ends, also when it ends through exit() on another thread.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

int AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

void RunIndices(Job* job, int slot) {
  for (;;) {
    const int64_t index = job->next.fetch_add(1, std::memory_order_relaxed);
    if (index >= job->count) return;
    job->task(job->context, index, slot);
  }
}

void RemoveJobLocked(Pool& pool, Job* job) {
  for (auto it = pool.jobs.begin(); it != pool.jobs.end(); ++it) {
    if (*it == job) {
      pool.jobs.erase(it);
      pool.queued_hint.store(static_cast<int>(pool.jobs.size()), std::memory_order_relaxed);
      return;
    }
  }
}

void WorkerLoop(Pool* pool) {
  for (;;) {
    SpinBriefly([pool] { return pool->queued_hint.load(std::memory_order_relaxed) != 0; });
    Job* job;
    int slot;
    {
      std::unique_lock<std::mutex> lock(pool->mutex);
      pool->work_ready.wait(lock, [pool] { return !pool->jobs.empty(); });
      job = pool->jobs.front();
      slot = ++job->helpers_joined;
      if (job->helpers_joined >= job->max_helpers) RemoveJobLocked(*pool, job);
      job->helpers_running++;
      job->helpers_running_hint.store(job->helpers_running, std::memory_order_relaxed);
    }
    RunIndices(job, slot);
    {
      std::lock_guard<std::mutex> lock(pool->mutex);
      job->helpers_running--;
      job->helpers_running_hint.store(job->helpers_running, std::memory_order_release);
      if (job->helpers_running == 0) pool->helpers_done.notify_all();
    }
    // job may be gone from here on: its owner returns once no helper runs.
  }
}

// Starts workers until the pool has `wanted`; returns how many it has.
int GrowPoolLocked(Pool& pool, int wanted) {
  while (pool.threads < wanted) {
    try {
      std::thread(WorkerLoop, &pool).detach();
    } catch (const std::system_error&) {
      break;
    }
    pool.threads++;
  }
  return pool.threads;
}

}  // namespace

void ParallelFor(int64_t count, int threads, ParallelTask task, void* context) {
  if (count <= 0) return;
  if (threads <= 1 || count == 1) {
    for (int64_t i = 0; i < count; ++i) task(context, i, 0);
    return;
  }
  Pool& pool = ThePool();
  Job job;
  job.task = task;
  job.context = context;
  job.count = count;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    const int64_t helpers_wanted = count - 1 < threads - 1 ? count - 1 : threads - 1;
    job.max_helpers = GrowPoolLocked(pool, static_cast<int>(helpers_wanted));
    if (job.max_helpers > helpers_wanted) job.max_helpers = static_cast<int>(helpers_wanted);
    if (job.max_helpers > 0) {
      pool.jobs.push_back(&job);
      pool.queued_hint.store(static_cast<int>(pool.jobs.size()), std::memory_order_relaxed);
    }
  }
  if (job.max_helpers > 0) pool.work_ready.notify_all();
  RunIndices(&job, 0);
  if (job.max_helpers == 0) return;
  SpinBriefly([&job] { return job.helpers_running_hint.load(std::memory_order_acquire) == 0; });
  std::unique_lock<std::mutex> lock(pool.mutex);
  RemoveJobLocked(pool, &job);
  pool.helpers_done.wait(lock, [&job] { return job.helpers_running == 0; });
}
