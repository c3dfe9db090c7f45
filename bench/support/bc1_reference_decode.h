// A plain BC1 decoder for measuring encoders: 5:6:5 widened by bit replication,
// interpolated entries (2*c0 + c1) / 3 and (c0 + 2*c1) / 3, or (c0 + c1) / 2 and
// black when colour 0 <= colour 1.
#pragma once

#include <cstdint>

// Squared RGB error of one encoded block against its 16 RGBA source texels.
long long Bc1BlockSquaredError(const uint8_t block[8], const uint8_t rgba[64]);
