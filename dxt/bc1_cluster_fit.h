// Cluster fit: candidate endpoints for blocks the descent of bc1_fit.h leaves far
// from their best. The texels are ordered along the colours' principal axis and every
// way of cutting that order into four (three) runs of consecutive texels, each run one
// palette entry, is scored by the error its least-squares endpoints leave
// (bc1_cluster_kernels.h); the best four-colour and the best three-colour cut give
// endpoints rounded to 5:6:5, which the caller evaluates exactly and refines. Only
// cuts whose least-squares error is below the bound are returned. Deterministic, the
// same whichever kernels run.
#pragma once

#include "dxt/bc1_color.h"
#include "dxt/bc1_kernels.h"
#include "dxt/bc1_texels.h"

struct Bc1ClusterStart {
  Bc1Endpoints ends;
  Bc1Mode mode;
};

// Up to two starts (the four-colour one first) for a block of at least two distinct
// colours, along axis (any scale); the least-squares error of each below bound. The
// search runs in the implementation of the same kind as kernels.
int Bc1ClusterStarts(const Bc1Texels& t, const float axis[3], int bound, const Bc1Kernels& kernels,
                     Bc1ClusterStart out[2]);
