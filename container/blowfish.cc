/*
 * Enciphers or deciphers a buffer in place with Blowfish, each 8-byte block on its own. A call
 * first builds the key schedule in a shared state, then cuts the buffer into shares that run on
 * the worker pool and only read that state. Within a share, blocks go through in groups of kLanes,
 * and the remainder goes one at a time through the plain block functions. Both paths must give
 * identical bytes, or the result would depend on how the buffer was split.
 */
#include "container/blowfish.h"

#include <algorithm>
#include <cstring>

#include "photo_key.h"
#include "support/worker_pool.h"

namespace {

// TransformBlocks rewrites this in full before it starts the shares, which must not change it.
BlowfishState photoState;

inline uint32_t F(const BlowfishState* state, uint32_t x) {
  return ((state->s[0][x >> 24] + state->s[1][(x >> 16) & 0xFF]) ^ state->s[2][(x >> 8) & 0xFF]) +
         state->s[3][x & 0xFF];
}

// Block halves are little-endian in the buffer whatever the host's byte order; the key words in
// BlowfishSetKey are built big-endian instead.
inline uint32_t LoadLittle(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void StoreLittle(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// One block's rounds are a chain of table look-ups, each waiting for the one
// before; kLanes independent blocks side by side keep several look-ups in
// flight at once.
constexpr int kLanes = 16;

// Same rounds as BlowfishEncipher and BlowfishDecipher, with every step done for all lanes before
// the next; a change to one needs the same change in the other.
template <bool kEncipher>
void TransformLanes(const BlowfishState* state, uint8_t* data) {
  uint32_t l[kLanes], r[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    l[k] = LoadLittle(data + 8 * k);
    r[k] = LoadLittle(data + 8 * k + 4);
  }
  const uint32_t* p = state->p;
  if (kEncipher) {
    // Each pass does two rounds with the halves' roles exchanged, which saves the swap between
    // rounds. The crossed stores after the loop settle the final order.
    for (int i = 0; i < 16; i += 2) {
      for (int k = 0; k < kLanes; ++k) l[k] ^= p[i];
      for (int k = 0; k < kLanes; ++k) r[k] ^= F(state, l[k]) ^ p[i + 1];
      for (int k = 0; k < kLanes; ++k) l[k] ^= F(state, r[k]);
    }
    for (int k = 0; k < kLanes; ++k) {
      StoreLittle(data + 8 * k, r[k] ^ p[17]);
      StoreLittle(data + 8 * k + 4, l[k] ^ p[16]);
    }
  } else {
    for (int i = 17; i > 1; i -= 2) {
      for (int k = 0; k < kLanes; ++k) l[k] ^= p[i];
      for (int k = 0; k < kLanes; ++k) r[k] ^= F(state, l[k]) ^ p[i - 1];
      for (int k = 0; k < kLanes; ++k) l[k] ^= F(state, r[k]);
    }
    for (int k = 0; k < kLanes; ++k) {
      StoreLittle(data + 8 * k, r[k] ^ p[0]);
      StoreLittle(data + 8 * k + 4, l[k] ^ p[1]);
    }
  }
}

template <bool kEncipher>
void TransformRange(const BlowfishState* state, uint8_t* data, uint64_t blockCount) {
  uint64_t b = 0;
  for (; b + kLanes <= blockCount; b += kLanes) TransformLanes<kEncipher>(state, data + 8 * b);
  // Up to 15 blocks are left: 35 blocks make two groups of 16 and three single ones.
  for (; b < blockCount; ++b) {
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
// runs are split into contiguous shares, one per available core, run on the
// worker pool, all reading the same key schedule; the output is the same as in
// one pass.
constexpr uint64_t kBlocksPerThreadAtLeast = 1 << 15;  // 256 KiB

template <bool kEncipher>
struct Shares {
  uint8_t* data;
  uint64_t blockCount;
  uint64_t count;
  uint64_t perShare;  // blocks of every share but the last, which takes the rest

  void operator()(int64_t index, int) const {
    const uint64_t share = static_cast<uint64_t>(index);
    // The last share also takes the division's remainder, so no block is dropped or done twice.
    const uint64_t blocks = share + 1 == count ? blockCount - perShare * share : perShare;
    TransformRange<kEncipher>(&photoState, data + 8 * perShare * share, blocks);
  }
};

template <bool kEncipher>
int TransformBlocks(uint8_t* data, uint64_t blockCount) {
  memset(&photoState, 0, sizeof photoState);
  BlowfishSetKey(&photoState, reinterpret_cast<const uint8_t*>(PhotoKey), 8);
  // An empty buffer still leaves the key schedule set and reports 1 like any other call.
  if (blockCount == 0) return 1;

  // One share per full 32768 blocks, at least one and at most one per core. With 8 cores, 100000
  // blocks give 3 shares: two of 33333 and a last one of 33334.
  const uint64_t count =
      std::min<uint64_t>(static_cast<uint64_t>(AvailableCpus()),
                         std::max<uint64_t>(1, blockCount / kBlocksPerThreadAtLeast));
  Shares<kEncipher> shares = {data, blockCount, count, blockCount / count};
  ParallelFor(static_cast<int64_t>(count), static_cast<int>(count), shares);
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

// The same rounds with the p entries taken from 17 down to 0, which undoes BlowfishEncipher.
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

// Needs a keyLength of at least 1, as key[0] is read before the length is checked. A short key is
// repeated: 8 bytes go round nine times to cover the 18 words.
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
  // The halves start at zero and carry over from each call to the next, through p and then the s
  // boxes. Every call already uses the entries replaced so far, so the order of these loops is
  // part of the result and they cannot be run in parallel.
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
