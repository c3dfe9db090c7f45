#include "fileio/mapped_write.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kWindowBytes = int64_t{64} << 20;  // mapped at a time
constexpr int64_t kShareBytes = int64_t{4} << 20;    // least a thread copies
// Threads that copy into one file share its page cache's lock: beyond four they
// mostly spin on it, taking the CPUs from the compressor calls beside the write
// (whole tiling runs at 32768x32768, alternating, medians: 2, 3, 4 and 6
// threads 2.91, 2.99, 2.86 and 3.05 s; in another session 8 threads 3.40 s
// against 2.97 s with 4).
constexpr int kMostThreads = 4;

int CpusToUse() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::min(CPU_COUNT(&set), kMostThreads);
}

// Copies bytes [from, to) of the rows laid back to back into out.
void CopyRows(const RowsToWrite& rows, int64_t from, int64_t to, uint8_t* out) {
  int64_t row = from / rows.rowBytes;
  int64_t inRow = from % rows.rowBytes;
  while (from < to) {
    const int64_t take = std::min(rows.rowBytes - inRow, to - from);
    memcpy(out, rows.first + row * rows.pitch + inRow, static_cast<size_t>(take));
    out += take;
    from += take;
    row++;
    inRow = 0;
  }
}

// Fills the mapped window [begin, end) of the piece (piece offsets) whose byte
// `begin` is at window + lead; shares run on threads, the last on this one.
void FillWindow(const RowsToWrite& rows, int64_t begin, int64_t end, uint8_t* at, int threads) {
  const int64_t bytes = end - begin;
  const int shares =
      static_cast<int>(std::clamp<int64_t>(bytes / kShareBytes, 1, static_cast<int64_t>(threads)));
  const int64_t per = (bytes + shares - 1) / shares;
  std::vector<std::thread> helpers;
  int64_t from = begin;
  for (int s = 0; s + 1 < shares && from < end; ++s, from += per) {
    const int64_t to = std::min(end, from + per);
    uint8_t* out = at + (from - begin);
    try {
      helpers.emplace_back(CopyRows, std::cref(rows), from, to, out);
    } catch (const std::system_error&) {
      break;  // the rest is copied here
    }
  }
  CopyRows(rows, from, end, at + (from - begin));
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

bool WriteMapped(FILE* stream, const RowsToWrite& rows) {
  if (!stream || rows.rowBytes <= 0 || rows.rows <= 0) return false;
  const int64_t count = rows.rowBytes * rows.rows;
  if (count < kMappedWriteFrom) return false;
  const int threads = CpusToUse();
  if (threads < 2) return false;
  if (fflush(stream) != 0) return false;
  const int fd = fileno(stream);
  const off_t start = ftello(stream);
  struct stat info;
  if (fd < 0 || start < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != start) {
    return false;
  }
  if (fallocate(fd, 0, start, count) != 0) {
    // A refusal part way may have lengthened the file; should the cut fail too,
    // the caller's write still goes in at start and its result tells the rest.
    if (ftruncate(fd, start) != 0) return false;
    return false;
  }
  // A mapping needs a descriptor that reads too; the stream's may only write.
  // The file opened again through its descriptor is the same file, whatever
  // its name has become.
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const int mapFd = open(self, O_RDWR | O_CLOEXEC);
  struct stat mapInfo;
  if (mapFd < 0 || fstat(mapFd, &mapInfo) != 0 || mapInfo.st_dev != info.st_dev ||
      mapInfo.st_ino != info.st_ino) {
    if (mapFd >= 0) close(mapFd);
    if (ftruncate(fd, start) != 0) return false;
    return false;
  }
  const int64_t page = sysconf(_SC_PAGESIZE);
  for (int64_t begin = 0; begin < count; begin += kWindowBytes) {
    const int64_t end = std::min(count, begin + kWindowBytes);
    const int64_t fileAt = start + begin;
    const int64_t mapAt = fileAt / page * page;
    const int64_t lead = fileAt - mapAt;
    const size_t mapBytes = static_cast<size_t>(lead + end - begin);
    void* window = mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, mapFd, mapAt);
    if (window == MAP_FAILED) {
      // What was filled is cut off again; the stream still stands at start.
      close(mapFd);
      if (ftruncate(fd, start) != 0) return false;
      return false;
    }
    FillWindow(rows, begin, end, static_cast<uint8_t*>(window) + lead, threads);
    munmap(window, mapBytes);
  }
  close(mapFd);
  return fseeko(stream, start + count, SEEK_SET) == 0;
}
