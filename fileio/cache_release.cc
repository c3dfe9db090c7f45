#include "fileio/cache_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Files waiting at once; each holds a descriptor open until it is dropped, and
// a writer far ahead of the disk must not run out of them.
constexpr size_t kMostWaiting = 64;

// Never destroyed: its thread may still wait on the disk when the process ends.
struct Releases {
  std::mutex lock;
  std::condition_variable more;  // a file came
  std::condition_variable idle;  // none is left
  std::deque<int> fresh;         // writeback not begun
  size_t waiting = 0;            // handed over, not yet closed
  bool running = false;
  bool noThread = false;
};
Releases* releases = new Releases;

// Starts the writeback of every file as it comes; drops the oldest once its
// bytes are on the disk. The disk writes the files in the order they came.
void Run() {
  std::deque<int> writing;
  std::unique_lock<std::mutex> hold(releases->lock);
  for (;;) {
    releases->more.wait(hold, [&] { return !releases->fresh.empty() || !writing.empty(); });
    std::deque<int> came;
    came.swap(releases->fresh);
    hold.unlock();
    for (const int fd : came) {
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      writing.push_back(fd);
    }
    const int oldest = writing.front();
    writing.pop_front();
    sync_file_range(
        oldest, 0, 0,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    posix_fadvise(oldest, 0, 0, POSIX_FADV_DONTNEED);
    close(oldest);
    hold.lock();
    if (--releases->waiting == 0) releases->idle.notify_all();
  }
}

}  // namespace

void ReleaseCacheOnceWritten(int fd) {
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> hold(releases->lock);
    if (!releases->running && !releases->noThread) {
      try {
        std::thread(Run).detach();
        releases->running = true;
      } catch (const std::system_error&) {
        releases->noThread = true;
      }
    }
    if (releases->running && releases->waiting < kMostWaiting) {
      releases->fresh.push_back(fd);
      releases->waiting++;
      releases->more.notify_one();
      return;
    }
  }
  close(fd);
}

void WaitForCacheReleases() {
  std::unique_lock<std::mutex> hold(releases->lock);
  releases->idle.wait(hold, [] { return releases->waiting == 0; });
}
