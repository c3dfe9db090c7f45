/*
 * Maps a regular file read-only and releases it again, with MappedFile carrying the address and
 * size between the two calls.
 */
#include "tools/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool MapFile(const std::string& path, MappedFile* file, std::string* error) {
  *file = MappedFile{nullptr, 0};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat info;
  // A directory can be opened for reading too, so the type is checked before mapping.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "not a regular file";
    close(fd);
    return false;
  }
  // mmap rejects a length of zero, so an empty file succeeds with null data and size 0.
  if (info.st_size > 0) {
    void* data = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      *error = std::string("cannot map: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    madvise(data, static_cast<size_t>(info.st_size), MADV_SEQUENTIAL);
    file->data = static_cast<const uint8_t*>(data);
    file->size = info.st_size;
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  return true;
}

void UnmapFile(MappedFile* file) {
  if (file->data != nullptr) {
    munmap(const_cast<uint8_t*>(file->data), static_cast<size_t>(file->size));
  }
  *file = MappedFile{nullptr, 0};
}
