// The choice among the single steps of the block fit's descent (bc1_fit.cc), from
// their errors (bc1_kernels.h, neighbours): errors[2 * s] and errors[2 * s + 1] move
// slot s (channel s / 2 of colour s % 2) down and up. And the choice among its joint
// steps (bc1_kernels.h, jointNeighbours): the first of the lowest errors below the
// current one.
#pragma once

#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

struct Bc1StepChoice {
  int best;        // the slot of the lowest error below error (down before up, lower
                   // slots first on ties), or -1 where no step helps
  int dir;         // best's direction, -1 or +1
  int error;       // best's error, error itself where no step helps
  unsigned helps;  // bit s: slot s has a step below error
  unsigned up;     // bit s: slot s's up step is below its down step
  int helping;     // slots that help
};

// Where the processor compares twelve errors at once it gives the same choice
// (Bc1ChooseStepAvx2). Internal linkage: no build's copy stands in for another's.
static inline Bc1StepChoice Bc1ChooseStep(const int errors[12], int error) {
  Bc1StepChoice c = {-1, 0, error, 0, 0, 0};
  for (int slot = 0; slot < 6; ++slot) {
    const int down = errors[2 * slot], up = errors[2 * slot + 1];
    const bool goesUp = up < down;
    const int err = goesUp ? up : down;
    const bool helps = err < error;
    c.helps |= static_cast<unsigned>(helps) << slot;
    c.up |= static_cast<unsigned>(goesUp) << slot;
    c.helping += helps;
    const bool better = err < c.error;
    c.best = better ? slot : c.best;
    c.dir = better ? (goesUp ? 1 : -1) : c.dir;
    c.error = better ? err : c.error;
  }
  return c;
}

// The index of the first of the lowest of errors[0..15] below error, with that error in
// *lowest; -1 and *lowest = error where none is below it.
static inline int Bc1ChooseJoint(const int errors[16], int error, int* lowest) {
  int j = -1;
  int best = error;
  for (int i = 0; i < 16; ++i) {
    const bool better = errors[i] < best;
    j = better ? i : j;
    best = better ? errors[i] : best;
  }
  *lowest = best;
  return j;
}

#if defined(__x86_64__) || defined(__i386__)
// Bits 0, 2, .., 10 of x as bits 0..5.
static inline unsigned Bc1EvenBits(unsigned x) {
  x &= 0x555u;
  x = (x | (x >> 1)) & 0x333u;
  x = (x | (x >> 2)) & 0x0F0Fu;
  return (x | (x >> 4)) & 0x3Fu;
}

// Bc1ChooseStep by vector compares: the lowest error is the best step's, the first
// slot that holds it the best slot.
__attribute__((target("avx2"))) static inline Bc1StepChoice Bc1ChooseStepAvx2(const int errors[12],
                                                                              int error) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(errors));
  const __m256i b = _mm256_inserti128_si256(
      _mm256_set1_epi32(INT_MAX), _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + 8)), 0);
  // Each slot's two errors in both of its lanes, swapped.
  const __m256i sa = _mm256_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1));
  const __m256i sb = _mm256_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1));
  const __m256i ma = _mm256_min_epi32(a, sa), mb = _mm256_min_epi32(b, sb);
  const __m256i e = _mm256_set1_epi32(error);
  const unsigned helpLanes =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(e, ma)))) |
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(e, mb))))
          << 8;
  // Odd lanes: the up step below the down step.
  const unsigned upLanes =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(sa, a)))) |
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(sb, b))))
          << 8;
  __m256i m = _mm256_min_epi32(ma, mb);
  m = _mm256_min_epi32(m, _mm256_permute2x128_si256(m, m, 1));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  const int lowest = _mm256_cvtsi256_si32(m);
  Bc1StepChoice c = {-1, 0, error, 0, 0, 0};
  c.helps = Bc1EvenBits(helpLanes);
  c.up = Bc1EvenBits(upLanes >> 1);
  c.helping = __builtin_popcount(c.helps);
  // Whether any step helps, straight from the errors: the descent branches on it, and
  // this way the branch does not wait for the reduction to the lowest error.
  const __m256i below = _mm256_or_si256(_mm256_cmpgt_epi32(e, a), _mm256_cmpgt_epi32(e, b));
  if (!_mm256_testz_si256(below, below)) {
    m = _mm256_set1_epi32(lowest);
    const unsigned at =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(ma, m)))) |
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(mb, m))))
            << 8;
    c.best = __builtin_ctz(at) / 2;
    c.dir = (c.up >> c.best) & 1u ? 1 : -1;
    c.error = lowest;
  }
  return c;
}

// Bc1ChooseJoint by vector compares: the lowest error first, then the first lane
// holding it.
__attribute__((target("avx2"))) static inline int Bc1ChooseJointAvx2(const int errors[16],
                                                                     int error, int* lowest) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(errors));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(errors) + 1);
  __m256i m = _mm256_min_epi32(a, b);
  m = _mm256_min_epi32(m, _mm256_permute2x128_si256(m, m, 1));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  const int least = _mm256_cvtsi256_si32(m);
  if (least >= error) {
    *lowest = error;
    return -1;
  }
  const unsigned at =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, m)))) |
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(b, m)))) << 8;
  *lowest = least;
  return __builtin_ctz(at);
}
#endif
