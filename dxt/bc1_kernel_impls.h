// The kernel tables of each implementation, for bc1_kernels.cc to choose from.
#pragma once

#include "dxt/bc1_kernels.h"

extern const Bc1Kernels kBc1ScalarKernels;
#if defined(__x86_64__) || defined(__i386__)
#define BC1_HAVE_X86_KERNELS 1
extern const Bc1Kernels kBc1Sse2Kernels;
extern const Bc1Kernels kBc1Avx2Kernels;
// SSE2 loops the AVX2 table shares.
void Bc1Sse2Moments(const Bc1Texels& t, int s[3], int p[6]);
void Bc1Sse2WeightMoments(const Bc1Texels& t, const int16_t w[16], int m[5]);
void Bc1Sse2Project(const Bc1Texels& t, const float axis[3], int steps, int16_t w[16]);
#endif
