// libjpeg source manager that reads a JPEG datastream held in memory.
//
// Each refill copies up to 4096 bytes of the data into a staging buffer. Once the
// data are used up, every refill hands over an end-of-image marker (0xFF 0xD9) and
// raises the warning JWRN_JPEG_EOF, "Premature end of JPEG file"; data without a
// single byte raise the fatal error JERR_INPUT_EMPTY, "Empty input file". The
// source never suspends. Restart markers are resynchronised by the library's
// jpeg_resync_to_restart.
#pragma once

#include <cstdint>

// jpeglib.h needs FILE and size_t declared before it; users of the library's types
// include it through this header.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#if JPEG_LIB_VERSION != 62
#error "pictiler is written against the libjpeg API version 62 (release 6b)"
#endif

// Installs the memory source on decompressor, reading length bytes from data. The
// record and its staging buffer come from the decompressor's permanent pool and are
// freed with it; a second call on the same decompressor reuses them. data is not
// copied and must stay valid until the decompressor is finished with it.
void SetMemorySource(j_decompress_ptr decompressor, const uint8_t* data, uint64_t length);

// Offset in the data of the next byte the library will read from a memory source
// set by SetMemorySource: every byte before it has been handed over and used. The
// data's length once only supplied end-of-image markers are left.
uint64_t MemorySourceOffset(j_decompress_ptr decompressor);
