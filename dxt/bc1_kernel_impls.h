// The kernel tables of each implementation, for bc1_kernels.cc to choose from.
#pragma once

#include "dxt/bc1_kernels.h"

extern const Bc1Kernels kBc1ScalarKernels;
int Bc1ScalarCube(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                  Bc1Endpoints* out);
int Bc1ScalarTexelMoves(const Bc1Texels& t, const Bc1Endpoints& e, const int16_t w[16], int bound,
                        Bc1Endpoints* out);
int Bc1ScalarMoves(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                   Bc1Endpoints* out);
// pairSteps of the tables that evaluate each step whole (bc1_pair_steps.cc).
void Bc1ScalarPairSteps(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]);

// The block fit's hot path: GCC puts these functions side by side in a section of
// their own, so where they sit relative to each other does not depend on the size and
// order of everything else in the program. Measured (bench/bc1_quality_bench): the
// fit built for AVX2 ran 2% slower than the fit for any processor when linked after
// the rest of dxt, 2-3% faster in this section (five builds shifted inside it).
#define BC1_HOT __attribute__((hot))

// errorAndNeighbours for a table whose two searches share nothing: one after the other.
template <int (*kError)(const Bc1Texels&, const Bc1Endpoints&, Bc1Mode, int16_t*),
          void (*kNeighbours)(const Bc1Texels&, const Bc1Endpoints&, Bc1Mode, int[12])>
int Bc1ErrorThenNeighbours(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int16_t w[16],
                           int errors[12]) {
  const int error = kError(t, e, mode, w);
  kNeighbours(t, e, mode, errors);
  return error;
}

#if defined(__x86_64__) || defined(__i386__)
#define BC1_HAVE_X86_KERNELS 1
extern const Bc1Kernels kBc1Sse2Kernels;
extern const Bc1Kernels kBc1Avx2Kernels;
// AVX-512 (F and BW) where it pays: two candidates per register in the neighbour
// searches; the other entries and the searches' saturated cases are the AVX2 table's.
extern const Bc1Kernels kBc1Avx512Kernels;
int Bc1Avx2Cube(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                Bc1Endpoints* out);
int Bc1Avx2TexelMoves(const Bc1Texels& t, const Bc1Endpoints& e, const int16_t w[16], int bound,
                      Bc1Endpoints* out);
int Bc1Avx512Cube(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                  Bc1Endpoints* out);
int Bc1Avx2Moves(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                 Bc1Endpoints* out);
int Bc1Avx512Moves(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int bound,
                   Bc1Endpoints* out);
// SSE2 loops the AVX2 table shares.
void Bc1Sse2Moments(const Bc1Texels& t, int s[3], int p[6]);
void Bc1Sse2WeightMoments(const Bc1Texels& t, const int16_t w[16], int m[5]);
void Bc1Sse2Project(const Bc1Texels& t, const float axis[3], int steps, int16_t w[16]);
int Bc1Sse2RoundedError(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                        const int16_t w[16]);
// The AVX2 entries the AVX-512 table shares, called directly.
int Bc1Avx2Error(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int16_t* w);
void Bc1Avx2ErrorsOf(const Bc1Texels& t, const Bc1Endpoints* ends, int n, Bc1Mode mode,
                     int* errors);
void Bc1Avx2Moments(const Bc1Texels& t, int s[3], int p[6]);
void Bc1Avx2WeightMoments(const Bc1Texels& t, const int16_t w[16], int m[5]);
void Bc1Avx2Project(const Bc1Texels& t, const float axis[3], int steps, int16_t w[16]);
int Bc1Avx2RoundedError(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode,
                        const int16_t w[16]);
void Bc1Sse2PairSteps(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]);
// pairSteps on 16-bit lanes (bc1_pair_steps_avx2.cc), for the AVX2 and AVX-512 tables.
void Bc1Avx2PairSteps(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]);
#endif
