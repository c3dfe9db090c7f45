// Fuzz entry points: one input each, run in the current process. Each returns 0
// (what libFuzzer expects) or aborts when the program misbehaved; a fatal exit
// of the program by design is caught (fuzz build) or ends the process with its
// exit code (other builds).
//
// The libFuzzer targets in fuzz/ call these from LLVMFuzzerTestOneInput, and the
// regression test feeds them the committed corpus in forked children.
#pragma once

#include <cstddef>
#include <cstdint>

// The whole tiling run. Input: column and row count characters ('/' and NUL
// become '4'), a flags byte, then the payload. Flags: bits 0-2 cut that many
// bytes off the container's end; bit 3 writes the payload as the container
// as it is instead of packing it like the program does; bits 4-6 choose the
// base name (FuzzTilingBaseName). Pictures above 256K pixels or grids above 150
// tiles are skipped.
int FuzzTilingOne(const uint8_t* data, size_t size);
// The base name of the tiling input's container for flags bits 4-6; index 3 is
// no base name and no row character at all (a name too short to tile).
const char* FuzzTilingBaseName(int index);

// DecodeJpegImage over the input, compared with libjpeg's own decoding.
// Pictures above 1M pixels are skipped.
int FuzzJpegDecodeOne(const uint8_t* data, size_t size);

// ListFiles over a folder made from the input. Input: flags (bit 0 keep
// extensions, bit 1 sorted, bit 2 entries in the subfolder "d" and the pattern
// prefixed with "d/", bit 3 odd entries become folders), a count of generated
// 200-character names, the pattern's length and bytes ('/' becomes '?'), then
// entry names separated by NUL ('/' becomes '%').
int FuzzListFilesOne(const uint8_t* data, size_t size);

// CompressTextureFrom into a sink of the harness's own. Input: width and
// height (16-bit little-endian each, taken modulo 300, plus 1), bytes added to
// the pitch, a mode byte, a planes byte, then pixel bytes (repeated to fill).
// Mode: bit 0 format 8 (else DXT1), bit 1 swap, bit 2 four planes, bit 3 the
// settings record overwritten from the pixel bytes, bit 4 null pixels, bit 5
// planes from the planes byte, bit 6 a level function, bit 7 a region.
int FuzzCompressorOne(const uint8_t* data, size_t size);
