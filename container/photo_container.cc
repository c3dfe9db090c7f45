#include "container/photo_container.h"

#include <cerrno>
#include <cstdlib>

#include "container/blowfish.h"
#include "fileio/fileio.h"

PackResult PackPhotoContainer(const char* sourceName, int64_t sourceLength,
                              const char* containerName) {
  if (sourceLength < 0) {
    errno = EINVAL;
    return kNotRead;
  }
  // calloc hands out fresh zero pages for large sizes without writing them.
  auto* buffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(sourceLength) + 8, 1));
  if (!buffer) {
    errno = ENOMEM;
    return kNoPackBuffer;
  }
  // A picture that cannot be read whole would leave a container of zeros where
  // its bytes should be; none is written then.
  PackResult result = kNotRead;
  if (ReadWholeFile(sourceName, buffer, sourceLength) == sourceLength) {
    const uint64_t blockCount = static_cast<uint64_t>(sourceLength + 8) / 8;
    EncipherBlocks(buffer, blockCount);
    result = WriteWholeFile(containerName, buffer, static_cast<int64_t>(8 * blockCount))
                 ? kPacked
                 : kNotWritten;
  }
  const int reason = errno;
  free(buffer);
  errno = reason;
  return result;
}

uint8_t* UnpackPhotoContainer(const char* containerName, int64_t* containerLength) {
  // Each read asks for one byte more than expected: a file of exactly that
  // length is one whole container (packing replaces it by renaming).
  constexpr int kReads = 8;
  for (int read = 1;; read++) {
    const int64_t length = *containerLength;
    if (length < 0) return nullptr;
    auto* buffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(length) + 8, 1));
    if (!buffer) return nullptr;
    const int64_t got = ReadWholeFile(containerName, buffer, length + 1);
    if (got == length || read == kReads) {
      if (got > length) buffer[length] = 0;
      // (L + 8) / 8 blocks stay inside the L + 8 bytes and complete a partial
      // last block with the zero fill.
      DecipherBlocks(buffer, static_cast<uint64_t>(length + 8) / 8);
      return buffer;
    }
    free(buffer);
    *containerLength = FileLength(containerName);
  }
}
