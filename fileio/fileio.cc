#include "fileio/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "fileio/cache_release.h"
#include "fileio/mapped_write.h"
#include "support/output_guard.h"

namespace {

// Tile files receive pieces of many megabytes between small ones; a large buffer
// keeps the small pieces from costing a system call each. stdio takes a buffer
// size only together with the buffer, so the buffers are kept here until their
// stream is closed. Tiles may be written from several threads.
// Each write stream also keeps the guard that removes its file if the run is
// cut short before the stream is closed.
constexpr size_t kWriteBufferSize = size_t{1} << 20;

struct WriteStreamExtras {
  char* buffer = nullptr;
  int guard = -1;
};

std::mutex writeStreamsLock;
std::unordered_map<FILE*, WriteStreamExtras> writeStreams;

void KeepWriteStream(FILE* stream, int guard, bool bigBuffer) {
  WriteStreamExtras extras;
  extras.guard = guard;
  if (bigBuffer) {
    extras.buffer = static_cast<char*>(malloc(kWriteBufferSize));
    if (extras.buffer && setvbuf(stream, extras.buffer, _IOFBF, kWriteBufferSize) != 0) {
      free(extras.buffer);
      extras.buffer = nullptr;
    }
  }
  std::lock_guard<std::mutex> hold(writeStreamsLock);
  writeStreams[stream] = extras;
}

// Taken out before the stream closes: once closed, another thread may open a
// stream at the same address.
WriteStreamExtras TakeWriteStream(FILE* stream) {
  std::lock_guard<std::mutex> hold(writeStreamsLock);
  auto it = writeStreams.find(stream);
  if (it == writeStreams.end()) return {};
  const WriteStreamExtras extras = it->second;
  writeStreams.erase(it);
  return extras;
}

// Writes all count bytes, resuming after short writes; false on an error.
bool WriteAll(int fd, const void* data, int64_t count) {
  const char* at = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t written = write(fd, at, static_cast<size_t>(count));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    count -= written;
  }
  return true;
}

// Writes the file where it stands: a device, a pipe or a link stays what it
// is. A regular file left short is removed: it would pass for whole later.
int WriteInPlace(const char* name, const void* data, int64_t count) {
  const OutputFile file = OpenOutputFile(name, OutputOpen::Truncate, true);
  if (file.fd < 0) return 0;
  const bool written = WriteAll(file.fd, data, count);
  const bool closed = close(file.fd) == 0;
  if (written && closed) {
    ReleaseOutputFile(file.guard);
    return 1;
  }
  const int reason = errno;
  struct stat info;
  if (lstat(name, &info) == 0 && S_ISREG(info.st_mode)) unlink(name);
  ReleaseOutputFile(file.guard);
  errno = reason;
  return 0;
}

// A name beside name, in its folder, that no pattern of the program matches.
std::string TemporaryNameBeside(const char* name, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const std::string path = name;
  const size_t slash = path.rfind('/');
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char unique[48];
  snprintf(unique, sizeof unique, ".pictiler-%x-%lx%x", static_cast<unsigned>(getpid()),
           static_cast<unsigned long>(now.tv_nsec) ^ attempt, counter.fetch_add(1));
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + unique;
}

enum class Replaced { Yes, No, NoTemporary };

// Writes a temporary file in name's folder, flushes it to the disk and renames
// it over name: a reader sees the old file or the new one, never a part. The
// new file takes the old one's permissions. On failure the temporary is
// removed and the old file stays as it was.
Replaced ReplaceWhole(const char* name, const void* data, int64_t count, const struct stat* old) {
  std::string temporary;
  OutputFile file = {-1, -1};
  for (unsigned attempt = 0; attempt < 16 && file.fd < 0; attempt++) {
    temporary = TemporaryNameBeside(name, attempt);
    file = OpenOutputFile(temporary.c_str(), OutputOpen::Exclusive, true);
    if (file.fd < 0 && errno != EEXIST) break;
  }
  if (file.fd < 0) {
    // A folder that takes no new entry while the file itself may be rewritten.
    return errno == EACCES || errno == EPERM || errno == ENAMETOOLONG ? Replaced::NoTemporary
                                                                      : Replaced::No;
  }
  bool done = !old || fchmod(file.fd, old->st_mode & 07777) == 0;
  done = done && WriteAll(file.fd, data, count) && fsync(file.fd) == 0;
  done = close(file.fd) == 0 && done;
  done = done && rename(temporary.c_str(), name) == 0;
  const int reason = errno;
  if (!done) unlink(temporary.c_str());
  ReleaseOutputFile(file.guard);
  errno = reason;
  return done ? Replaced::Yes : Replaced::No;
}

// Length of an open regular file, or -1 (directories and devices have none).
// Opens name for reading only if it is a regular file, giving its length. The
// open does not block, so a named pipe or a device is refused instead of
// holding the program until someone writes to it.
FILE* OpenRegularFile(const char* name, int64_t* length) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  const int reason = fstat(fd, &info) != 0    ? errno
                     : S_ISDIR(info.st_mode)  ? EISDIR
                     : !S_ISREG(info.st_mode) ? ENODEV
                                              : 0;
  if (reason != 0) {
    close(fd);
    errno = reason;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, "rb");
  if (!stream) {
    close(fd);
    return nullptr;
  }
  *length = static_cast<int64_t>(info.st_size);
  return stream;
}

}  // namespace

FILE* OpenFileByMode(const char* name, int32_t code) {
  if (!name || !name[0]) return nullptr;
  const char* mode = nullptr;
  switch (code) {
    case ReadBinary:
      mode = "rb";
      break;
    case WriteBinary:
      mode = "wb";
      break;
    case WriteText:
      mode = "wt";
      break;
    default:
      return nullptr;
  }
  if (code == ReadBinary) return fopen(name, mode);
  const OutputFile file = OpenOutputFile(name, OutputOpen::Truncate, true);
  if (file.fd < 0) return nullptr;
  FILE* stream = fdopen(file.fd, "wb");
  if (!stream) {
    close(file.fd);
    ReleaseOutputFile(file.guard);
    return nullptr;
  }
  KeepWriteStream(stream, file.guard, code == WriteBinary);
  return stream;
}

int CloseFile(FILE* stream) {
  if (!stream) return 1;
  const WriteStreamExtras extras = TakeWriteStream(stream);
  // Everything reaches the file before its guard goes: an interruption after
  // that leaves a whole file.
  const bool flushed = fflush(stream) == 0;
  ReleaseOutputFile(extras.guard);
  const int closed = fclose(stream);
  free(extras.buffer);
  return flushed && closed == 0 ? 1 : 0;
}

int CloseFileReleasingCache(FILE* stream) {
  if (!stream) return 1;
  const int fd = fileno(stream);
  const int kept = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  const int closed = CloseFile(stream);
  const int reason = errno;  // the close's, for the caller
  if (kept >= 0) {
    struct stat info;
    if (closed && fstat(kept, &info) == 0 && S_ISREG(info.st_mode)) {
      ReleaseCacheOnceWritten(kept);
    } else {
      close(kept);
    }
  }
  errno = reason;
  return closed;
}

void WaitForReleasedCaches() {
  WaitForCacheReleases();
}

int64_t WriteToFile(FILE* stream, const void* data, int64_t count) {
  if (!stream) return -1;
  if (count <= 0) return 0;
  if (WriteMapped(stream, RowsToWrite{static_cast<const uint8_t*>(data), count, count, 1})) {
    return count;
  }
  return static_cast<int64_t>(fwrite(data, 1, static_cast<size_t>(count), stream));
}

int64_t WriteRowsToFile(FILE* stream, const uint8_t* first, int64_t pitch, int64_t rowBytes,
                        int64_t rows) {
  if (!stream) return -1;
  if (rowBytes <= 0 || rows <= 0) return 0;
  if (WriteMapped(stream, RowsToWrite{first, pitch, rowBytes, rows})) return rowBytes * rows;
  int64_t written = 0;
  for (int64_t row = 0; row < rows; ++row) {
    const size_t got = fwrite(first + row * pitch, 1, static_cast<size_t>(rowBytes), stream);
    written += static_cast<int64_t>(got);
    if (got != static_cast<size_t>(rowBytes)) break;
  }
  return written;
}

int64_t ReadWholeFile(const char* name, void* buffer, int64_t capacity) {
  if (!name || !name[0]) {
    errno = ENOENT;
    return -1;
  }
  int64_t length = 0;
  FILE* stream = OpenRegularFile(name, &length);
  if (!stream) return -1;
  if (length > capacity) length = capacity > 0 ? capacity : 0;
  errno = 0;
  const size_t got = length > 0 ? fread(buffer, 1, static_cast<size_t>(length), stream) : 0;
  const int reason = ferror(stream) ? errno : 0;
  fclose(stream);
  errno = reason;
  return static_cast<int64_t>(got);
}

int WriteWholeFile(const char* name, const void* data, int64_t count) {
  if (!name || !name[0] || count < 0) {
    errno = name && name[0] ? EINVAL : ENOENT;
    return 0;
  }
  struct stat old;
  const bool exists = lstat(name, &old) == 0;
  // Renaming over a file needs only the folder's permission; a file its owner
  // made read-only stays refused, as writing it in place would be.
  if (exists && S_ISREG(old.st_mode) && access(name, W_OK) != 0) return 0;
  if (exists ? S_ISREG(old.st_mode) : errno == ENOENT) {
    const Replaced replaced = ReplaceWhole(name, data, count, exists ? &old : nullptr);
    if (replaced != Replaced::NoTemporary) return replaced == Replaced::Yes ? 1 : 0;
  }
  return WriteInPlace(name, data, count);
}

int64_t FileLength(const char* name) {
  if (!name || !name[0]) {
    errno = ENOENT;
    return -1;
  }
  int64_t length = 0;
  FILE* stream = OpenRegularFile(name, &length);
  if (!stream) return -1;
  fclose(stream);
  return length;
}
