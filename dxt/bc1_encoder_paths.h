// The block encoder with a chosen kernel implementation (bc1_kernels.h). Every
// implementation gives the same bytes; EncodeBc1Block uses the fastest available.
#pragma once

#include <cstdint>

#include "dxt/bc1_kernels.h"

void EncodeBc1BlocksWith(const Bc1Kernels& kernels, const uint8_t* rgba, const uint32_t* validMasks,
                         int count, uint8_t* out);
void EncodeBc1BlockWith(const Bc1Kernels& kernels, const uint8_t rgba[64], uint32_t validMask,
                        uint8_t out[8]);
