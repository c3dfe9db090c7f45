// pairSteps (bc1_kernels.h) of the tables with nothing faster: each step evaluated
// whole by the table's own error.
#include "dxt/bc1_pair_steps.h"

#include "dxt/bc1_kernel_impls.h"

void Bc1ScalarPairSteps(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]) {
  bc1pair::PairSteps(
      e, [&](const Bc1Endpoints& n) { return kBc1ScalarKernels.error(t, n, mode, nullptr); },
      errors);
}

#ifdef BC1_HAVE_X86_KERNELS
void Bc1Sse2PairSteps(const Bc1Texels& t, const Bc1Endpoints& e, Bc1Mode mode, int errors[12]) {
  bc1pair::PairSteps(
      e, [&](const Bc1Endpoints& n) { return kBc1Sse2Kernels.error(t, n, mode, nullptr); }, errors);
}
#endif
