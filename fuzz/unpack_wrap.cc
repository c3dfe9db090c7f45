// Linked only into the tiling fuzzer, with -Wl,--wrap for the mangled name of
// UnpackPhotoContainer (uint8_t* (const char*, int64_t*)): every container buffer
// the run allocates is noted so that the harness can free it afterwards.
#include <cstdint>

#include "fuzz/entries/fuzz_support.h"

extern "C" uint8_t* __real__Z20UnpackPhotoContainerPKcPl(const char* name, int64_t* length);

extern "C" uint8_t* __wrap__Z20UnpackPhotoContainerPKcPl(const char* name, int64_t* length) {
  uint8_t* buffer = __real__Z20UnpackPhotoContainerPKcPl(name, length);
  NoteUnpackedBuffer(buffer);
  return buffer;
}
