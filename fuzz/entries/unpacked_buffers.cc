/*
 * Collects the non-null buffers noted during a run, frees them together and empties the list for
 * the next run.
 */
#include <cstdlib>
#include <vector>

#include "fuzz/entries/fuzz_support.h"

namespace {

std::vector<uint8_t*> buffers;

}  // namespace

void NoteUnpackedBuffer(uint8_t* buffer) {
  if (buffer) buffers.push_back(buffer);
}

void FreeUnpackedBuffers() {
  for (uint8_t* buffer : buffers) free(buffer);
  buffers.clear();
}
