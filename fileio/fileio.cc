#include "fileio/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "fileio/mapped_write.h"

namespace {

// Tile files receive pieces of many megabytes between small ones; a large buffer
// keeps the small pieces from costing a system call each. stdio takes a buffer
// size only together with the buffer, so the buffers are kept here until their
// stream is closed. Tiles may be written from several threads.
constexpr size_t kWriteBufferSize = size_t{1} << 20;
std::mutex writeBuffersLock;
std::unordered_map<FILE*, char*> writeBuffers;

void GiveWriteBuffer(FILE* stream) {
  char* buffer = static_cast<char*>(malloc(kWriteBufferSize));
  if (!buffer) return;
  if (setvbuf(stream, buffer, _IOFBF, kWriteBufferSize) != 0) {
    free(buffer);
    return;
  }
  std::lock_guard<std::mutex> hold(writeBuffersLock);
  writeBuffers[stream] = buffer;
}

// Taken out before the stream closes: once closed, another thread may open a
// stream at the same address.
char* TakeWriteBuffer(FILE* stream) {
  std::lock_guard<std::mutex> hold(writeBuffersLock);
  auto it = writeBuffers.find(stream);
  if (it == writeBuffers.end()) return nullptr;
  char* buffer = it->second;
  writeBuffers.erase(it);
  return buffer;
}

// Length of an open regular file, or -1 (directories and devices have none).
// Opens name for reading only if it is a regular file, giving its length. The
// open does not block, so a named pipe or a device is refused instead of
// holding the program until someone writes to it.
FILE* OpenRegularFile(const char* name, int64_t* length) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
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
  FILE* stream = fopen(name, mode);
  if (stream && code == WriteBinary) GiveWriteBuffer(stream);
  return stream;
}

int CloseFile(FILE* stream) {
  if (!stream) return 1;
  char* buffer = TakeWriteBuffer(stream);
  const int closed = fclose(stream);
  free(buffer);
  return closed == 0 ? 1 : 0;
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
  if (!name || !name[0]) return -1;
  int64_t length = 0;
  FILE* stream = OpenRegularFile(name, &length);
  if (!stream) return -1;
  if (length > capacity) length = capacity > 0 ? capacity : 0;
  const size_t got = length > 0 ? fread(buffer, 1, static_cast<size_t>(length), stream) : 0;
  fclose(stream);
  return static_cast<int64_t>(got);
}

int WriteWholeFile(const char* name, const void* data, int64_t count) {
  if (!name || !name[0] || count < 0) return 0;
  FILE* stream = fopen(name, "wb");
  if (!stream) return 0;
  const size_t written = count > 0 ? fwrite(data, 1, static_cast<size_t>(count), stream) : 0;
  const bool closed = fclose(stream) == 0;
  return written == static_cast<size_t>(count) && closed ? 1 : 0;
}

int64_t FileLength(const char* name) {
  if (!name || !name[0]) return -1;
  int64_t length = 0;
  FILE* stream = OpenRegularFile(name, &length);
  if (!stream) return -1;
  fclose(stream);
  return length;
}
