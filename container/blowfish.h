// Blowfish (64-bit blocks, 16 rounds) in ECB mode under the build's PhotoKey.
//
// A block's halves are read little-endian: L from bytes 0..3, R from bytes 4..7,
// and stored back the same way. The block operations rebuild the key schedule
// from PhotoKey (its first eight bytes) on every call, work in place, allocate
// nothing and always return 1. blockCount 0 leaves the data untouched. Runs of
// more than 32768 blocks are shared out over the cores the process may use; the
// result is that of one pass. The schedule is process-wide: one call at a time.
#pragma once

#include <cstdint>

struct BlowfishState {
  uint32_t p[18];
  uint32_t s[4][256];
};

void BlowfishSetKey(BlowfishState* state, const uint8_t* key, int keyLength);
void BlowfishEncipher(const BlowfishState* state, uint32_t* left, uint32_t* right);
void BlowfishDecipher(const BlowfishState* state, uint32_t* left, uint32_t* right);

int EncipherBlocks(uint8_t* data, uint64_t blockCount);
int DecipherBlocks(uint8_t* data, uint64_t blockCount);

// The published initial P-array and S-box words of the key schedule
// (blowfish_constants.cc).
extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];
