/*
 * Picks the block-fit kernel table at run time: processor queries decide which implementations can
 * run, and the fastest of those is named once and then mapped to its table.
 */
#include "dxt/bc1_kernels.h"

#include "dxt/bc1_kernel_impls.h"

bool Bc1KernelAvailable(Bc1Kernel kernel) {
  switch (kernel) {
    case Bc1Kernel::kScalar:
      return true;
#ifdef BC1_HAVE_X86_KERNELS
    case Bc1Kernel::kSse2:
      return true;
    case Bc1Kernel::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case Bc1Kernel::kAvx512:
      __builtin_cpu_init();
      // AVX2 is required as well because the AVX-512 table reuses AVX2 entries.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw");
#endif
    default:
      return false;
  }
}

const Bc1Kernels& Bc1KernelsFor(Bc1Kernel kernel) {
  switch (kernel) {
#ifdef BC1_HAVE_X86_KERNELS
    case Bc1Kernel::kSse2:
      return kBc1Sse2Kernels;
    case Bc1Kernel::kAvx2:
      return kBc1Avx2Kernels;
    case Bc1Kernel::kAvx512:
      return kBc1Avx512Kernels;
#endif
    // Without the x86 kernels compiled in, the SIMD values land here too.
    default:
      return kBc1ScalarKernels;
  }
}

Bc1Kernel FastestBc1Kernel() {
  // Probed on the first call only; widest first, since an AVX-512 processor also passes the later
  // tests.
  static const Bc1Kernel fastest = [] {
    if (Bc1KernelAvailable(Bc1Kernel::kAvx512)) return Bc1Kernel::kAvx512;
    if (Bc1KernelAvailable(Bc1Kernel::kAvx2)) return Bc1Kernel::kAvx2;
    if (Bc1KernelAvailable(Bc1Kernel::kSse2)) return Bc1Kernel::kSse2;
    return Bc1Kernel::kScalar;
  }();
  return fastest;
}
