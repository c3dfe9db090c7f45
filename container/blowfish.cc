#include "container/blowfish.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "container/blowfish_constants.h"
#include "photo_key.h"

namespace {

BlowfishState photoState;

inline uint32_t F(const BlowfishState* state, uint32_t x) {
  return ((state->s[0][x >> 24] + state->s[1][(x >> 16) & 0xFF]) ^ state->s[2][(x >> 8) & 0xFF]) +
         state->s[3][x & 0xFF];
}

inline uint32_t LoadLittle(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void StoreLittle(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

template <bool kEncipher>
void TransformRange(const BlowfishState* state, uint8_t* data, uint64_t blockCount) {
  for (uint64_t b = 0; b < blockCount; ++b) {
    uint8_t* block = data + 8 * b;
    uint32_t left = LoadLittle(block);
    uint32_t right = LoadLittle(block + 4);
    if (kEncipher) {
      BlowfishEncipher(state, &left, &right);
    } else {
      BlowfishDecipher(state, &left, &right);
    }
    StoreLittle(block, left);
    StoreLittle(block + 4, right);
  }
}

// Containers run to hundreds of megabytes. The blocks are independent, so large
// runs are split into contiguous shares, one per available core, all reading the
// same key schedule; the output is the same as in one pass.
constexpr uint64_t kBlocksPerThreadAtLeast = 1 << 15;  // 256 KiB

unsigned AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

template <bool kEncipher>
int TransformBlocks(uint8_t* data, uint64_t blockCount) {
  memset(&photoState, 0, sizeof photoState);
  BlowfishSetKey(&photoState, reinterpret_cast<const uint8_t*>(PhotoKey), 8);
  if (blockCount == 0) return 1;

  const uint64_t shares = std::min<uint64_t>(
      AvailableCores(), std::max<uint64_t>(1, blockCount / kBlocksPerThreadAtLeast));
  const uint64_t perShare = blockCount / shares;
  std::vector<std::thread> workers;
  for (uint64_t i = 1; i < shares; ++i) {
    uint8_t* start = data + 8 * perShare * i;
    const uint64_t count = i + 1 == shares ? blockCount - perShare * i : perShare;
    try {
      workers.emplace_back(TransformRange<kEncipher>, &photoState, start, count);
    } catch (...) {
      // No thread to be had: this share is done here instead.
      TransformRange<kEncipher>(&photoState, start, count);
    }
  }
  TransformRange<kEncipher>(&photoState, data, perShare);
  for (std::thread& worker : workers) worker.join();
  return 1;
}

}  // namespace

void BlowfishEncipher(const BlowfishState* state, uint32_t* left, uint32_t* right) {
  uint32_t l = *left;
  uint32_t r = *right;
  for (int i = 0; i < 16; i += 2) {
    l ^= state->p[i];
    r ^= F(state, l);
    r ^= state->p[i + 1];
    l ^= F(state, r);
  }
  *left = r ^ state->p[17];
  *right = l ^ state->p[16];
}

void BlowfishDecipher(const BlowfishState* state, uint32_t* left, uint32_t* right) {
  uint32_t l = *left;
  uint32_t r = *right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= state->p[i];
    r ^= F(state, l);
    r ^= state->p[i - 1];
    l ^= F(state, r);
  }
  *left = r ^ state->p[0];
  *right = l ^ state->p[1];
}

void BlowfishSetKey(BlowfishState* state, const uint8_t* key, int keyLength) {
  memcpy(state->s, kBlowfishInitialS, sizeof state->s);
  int j = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      word = word << 8 | key[j];
      if (++j >= keyLength) j = 0;
    }
    state->p[i] = kBlowfishInitialP[i] ^ word;
  }
  uint32_t left = 0;
  uint32_t right = 0;
  for (int i = 0; i < 18; i += 2) {
    BlowfishEncipher(state, &left, &right);
    state->p[i] = left;
    state->p[i + 1] = right;
  }
  for (auto& box : state->s) {
    for (int i = 0; i < 256; i += 2) {
      BlowfishEncipher(state, &left, &right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

int EncipherBlocks(uint8_t* data, uint64_t blockCount) {
  return TransformBlocks<true>(data, blockCount);
}

int DecipherBlocks(uint8_t* data, uint64_t blockCount) {
  return TransformBlocks<false>(data, blockCount);
}
