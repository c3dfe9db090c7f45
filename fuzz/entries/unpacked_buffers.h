// Container buffers that the tiling run never gives back (by design: the process
// ends soon after). The fuzz build wraps UnpackPhotoContainer at link time to
// note each buffer here, so that the harness can free it after the run.
#pragma once

#include <cstdint>

void NoteUnpackedBuffer(uint8_t* buffer);
// Frees every noted buffer; does nothing where the wrapper is not linked.
void FreeUnpackedBuffers();
