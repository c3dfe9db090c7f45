// Photo container: a picture file's bytes, zero-padded to whole 8-byte blocks
// (1 to 8 zero bytes, so floor(n/8)+1 blocks) and enciphered with EncipherBlocks.
// No header, no length, no checksum: it is known by its name alone.
#pragma once

#include <cstdint>

// What PackPhotoContainer did; errno tells why after the failures.
enum PackResult : int {
  kPacked = 1,         // the whole container was written
  kNotWritten = 0,     // the container was not written whole (a short file may be left)
  kNotRead = -1,       // the picture could not be read whole; no container was written
  kNoPackBuffer = -2,  // the buffer cannot be had; nothing was read or written
};

// Reads sourceName (sourceLength bytes, already found positive), enciphers it and
// writes it as containerName.
PackResult PackPhotoContainer(const char* sourceName, int64_t sourceLength,
                              const char* containerName);

// Reads containerName into a zero-filled buffer of *containerLength + 8 bytes and
// deciphers it; the first *containerLength bytes are the picture and its padding.
// *containerLength is the length the caller found; should the file have been
// replaced since by one of another length, it is read again at its new length,
// stored in *containerLength (0 or less when no readable container is left:
// then null), so that the bytes come from one whole file. Returns null also when
// the buffer cannot be allocated. The caller owns it.
uint8_t* UnpackPhotoContainer(const char* containerName, int64_t* containerLength);
