// Exact error of quantised endpoints over a block, in integer arithmetic so that every
// code path gives the same result.
#pragma once

#include <cstdint>

#include "dxt/bc1_color.h"
#include "dxt/bc1_texels.h"

// Each valid texel takes the palette entry nearest in squared RGB distance (the
// lowest index on ties; three-colour mode uses entries 0..2 only). Writes the
// indices of packed texels to idx and returns the summed squared error.
int EvaluateBc1(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, uint8_t idx[16]);
