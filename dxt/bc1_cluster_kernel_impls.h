// The ordering search's kernel tables of each implementation, for
// bc1_cluster_kernels.cc to choose from.
#pragma once

#include "dxt/bc1_cluster_kernels.h"
#include "dxt/bc1_kernel_impls.h"

extern const Bc1ClusterKernels kBc1ClusterScalarKernels;
#ifdef BC1_HAVE_X86_KERNELS
extern const Bc1ClusterKernels kBc1ClusterSse2Kernels;
extern const Bc1ClusterKernels kBc1ClusterAvx2Kernels;
extern const Bc1ClusterKernels kBc1ClusterAvx512Kernels;
#endif
