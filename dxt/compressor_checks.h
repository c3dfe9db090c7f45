// The checks CompressTexture makes before it delivers anything.
#pragma once

#include <cstdint>

#include "tiles/compressor.h"

inline constexpr int32_t kMaxTextureSide = 65535;

// 0 when the call can go ahead, else the result code of tiles/compressor.h, the
// checks taken in its order. settings is the caller's record (may be null).
int32_t CheckCompressorCall(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                            const CompressorSettings* settings, int32_t planes,
                            CompressorLevelFunction level_function, const void* region);
