// Exact error of quantised endpoints over a block, in integer arithmetic so that every
// kernel gives the same result; the fastest one the processor runs is used.
#pragma once

#include <cstdint>

#include "dxt/bc1_color.h"
#include "dxt/bc1_texels.h"

// Each valid texel takes the palette entry nearest in squared RGB distance (the
// lowest index on ties; three-colour mode uses entries 0..2 only). Returns the summed
// squared error and, when idx is not null, writes the entries of the packed texels.
int EvaluateBc1(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, uint8_t* idx);

// Errors of n endpoint pairs in one mode, errors[j] for ends[j] (n at most 16).
void EvaluateBc1Many(const Bc1Texels& t, const Bc1Endpoints* ends, int n, Bc1Mode mode,
                     int* errors);

enum class Bc1Kernel { kScalar, kSse2, kAvx2 };

bool Bc1KernelAvailable(Bc1Kernel kernel);

// EvaluateBc1 with a chosen kernel, which must be available.
int EvaluateBc1With(Bc1Kernel kernel, const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                    uint8_t* idx);
