// The partition factors the ordering search multiplies by (bc1_cluster_kernels.h),
// shared by every implementation.
#pragma once

struct Bc1ClusterTable {
  int pairs;       // (n + 1) * (n + 2) / 2
  int start[17];   // start[i]: the first pair (j, k) with j >= i, i = 0..n
  int offset[17];  // where row i of the four-colour factors begins
  // Four-colour row i: 9 / det of partition (i, pair start[i] + q) at offset[i] + q,
  // zero where det is 0 and after the row's last pair up to a multiple of 16 entries.
  const float* four;
  // Three-colour: 4 / det of partition p = (i, j), zero where det is 0 and from the
  // last pair up to kBc1ClusterPairRoom.
  const float* three;
};

// n = 2..16.
const Bc1ClusterTable& Bc1ClusterTableFor(int n);
