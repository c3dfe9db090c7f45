// The 124-byte DDS header that follows the magic "DDS " in the compressor's stream.
//
// Flags CAPS | HEIGHT | WIDTH | PIXELFORMAT | MIPMAPCOUNT, plus LINEARSIZE and the
// level-0 byte count for DXT1, or PITCH and the row length (width * 3, rows
// unpadded) for 24-bit pixels. Caps TEXTURE | MIPMAP | COMPLEX. Pixel format: the
// FOURCC "DXT1", or RGB with 24 bits whose red, green and blue masks 0xFF0000,
// 0x00FF00, 0x0000FF name working bytes 2, 1, 0 (byte 0 is stored first, so it is
// the low byte of a little-endian pixel). All numbers little-endian.
#pragma once

#include <cstdint>

inline constexpr int kDdsMagicBytes = 4;
inline constexpr int kDdsHeaderBytes = 124;

// texture_format: 0 (DXT1) or 8 (24-bit).
void BuildDdsHeader(int32_t texture_format, int32_t width, int32_t height, int32_t level_count,
                    uint8_t out[kDdsHeaderBytes]);
