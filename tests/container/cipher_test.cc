/*
 * Checks the Blowfish code at two levels. The functions that work on a pair of 32-bit halves are
 * compared with published vectors. EncipherBlocks and DecipherBlocks, which work on whole buffers
 * and take no key argument, are compared with ReferenceTransform, a plain loop over those same
 * functions with a state made from PhotoKey. The buffer tests thus build on the vector tests: when
 * the latter fail, look there first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container/blowfish.h"
#include "photo_key.h"

namespace {

// Sixteen digits fill the 64 bits exactly; a larger number makes stoull throw.
uint64_t ParseHex(const char* hex) {
  return std::stoull(hex, nullptr, 16);
}

// Takes two digits per byte, so hex must hold at least 2 * length of them. "F0E1D2" with length 2
// gives F0 and E1.
std::vector<uint8_t> KeyBytes(const char* hex, size_t length) {
  std::vector<uint8_t> key;
  for (size_t i = 0; i < length; ++i)
    key.push_back(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  return key;
}

// Published vectors, written big-endian: L is the first half of the text.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};
const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
};

TEST(BlowfishTest, PublishedVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    BlowfishState state;
    // The temporary key vector dies at the end of this statement, so the test relies on
    // BlowfishSetKey having taken all it needs by the time it returns.
    BlowfishSetKey(&state, KeyBytes(v.key, 8).data(), 8);
    const uint64_t plain = ParseHex(v.plain), cipher = ParseHex(v.cipher);
    uint32_t left = plain >> 32, right = static_cast<uint32_t>(plain);
    BlowfishEncipher(&state, &left, &right);
    EXPECT_EQ((uint64_t{left} << 32) | right, cipher);
    // Both functions work in place, so this starts from the cipher text just checked and must
    // bring back the plain text.
    BlowfishDecipher(&state, &left, &right);
    EXPECT_EQ((uint64_t{left} << 32) | right, plain);
  }
}

// The key index wraps at the key length, also inside a word.
TEST(BlowfishTest, PublishedVectorsForShortAndLongKeys) {
  const char* key = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
  const char* cipher[] = {"F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3",
                          "BE1E639408640F05", "B39E44481BDB1E6E", "9457AA83B1928C0D",
                          "8BB77032F960629D", "E87A244E2CC85E82"};
  // Length n uses the first n bytes of the one key string, and cipher[n - 1] is its result; the
  // plain text stays the same throughout.
  for (int length = 1; length <= 8; ++length) {
    SCOPED_TRACE(length);
    BlowfishState state;
    BlowfishSetKey(&state, KeyBytes(key, length).data(), length);
    uint32_t left = 0xFEDCBA98, right = 0x76543210;
    BlowfishEncipher(&state, &left, &right);
    EXPECT_EQ((uint64_t{left} << 32) | right, ParseHex(cipher[length - 1]));
  }
  BlowfishState state;
  // 24 bytes use up all 48 digits of the key string.
  BlowfishSetKey(&state, KeyBytes(key, 24).data(), 24);
  uint32_t left = 0xFEDCBA98, right = 0x76543210;
  BlowfishEncipher(&state, &left, &right);
  EXPECT_EQ((uint64_t{left} << 32) | right, ParseHex("05044B62FA52D080"));
}

// The standard fixes the output of mt19937 for a given seed, so a failing run can be repeated with
// the same bytes.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

// Block by block as the container defines it: halves read and stored little-endian.
enum class Direction { Encipher, Decipher };

void ReferenceTransform(const BlowfishState& state, uint8_t* data, uint64_t blockCount,
                        Direction direction) {
  for (uint64_t b = 0; b < blockCount; ++b) {
    uint8_t* p = data + 8 * b;
    // The lowest byte comes first: 01 02 03 04 is read as 0x04030201. p[3] is widened to unsigned
    // before the shift, because a byte of 0x80 or more shifted by 24 does not fit in an int.
    uint32_t left = p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
    uint32_t right = p[4] | p[5] << 8 | p[6] << 16 | uint32_t{p[7]} << 24;
    if (direction == Direction::Encipher) {
      BlowfishEncipher(&state, &left, &right);
    } else {
      BlowfishDecipher(&state, &left, &right);
    }
    // The reverse of the reads above: byte i of each half takes bits 8 * i to 8 * i + 7.
    for (int i = 0; i < 4; ++i) {
      p[i] = static_cast<uint8_t>(left >> (8 * i));
      p[4 + i] = static_cast<uint8_t>(right >> (8 * i));
    }
  }
}

TEST(BlowfishTest, ZeroKeyVectorInContainerByteOrder) {
  BlowfishState state;
  const uint8_t zeroKey[8] = {};
  BlowfishSetKey(&state, zeroKey, 8);
  uint8_t block[8] = {};
  ReferenceTransform(state, block, 1, Direction::Encipher);
  // Each half is stored lowest byte first, so the word 4EF99745 appears as 45 97 F9 4E.
  const uint8_t expected[8] = {0x45, 0x97, 0xF9, 0x4E, 0x78, 0xDD, 0x98, 0x61};
  EXPECT_EQ(memcmp(block, expected, 8), 0);
}

// The photo key schedule takes the first eight letters only: a key that differs
// in the ninth gives the same blocks.
BlowfishState PhotoKeyStateWithOtherNinthLetter() {
  char key[10];
  // Copies ten bytes, so PhotoKey must be at least that long.
  memcpy(key, PhotoKey, sizeof key);
  // Picks a letter that differs from the real one, whichever that is.
  key[8] = key[8] == 'Q' ? 'R' : 'Q';
  BlowfishState state;
  BlowfishSetKey(&state, reinterpret_cast<const uint8_t*>(key), 9);
  // Sets the same state a second time, so the result is right only if BlowfishSetKey starts afresh
  // instead of building on the nine-letter schedule already there.
  BlowfishSetKey(&state, reinterpret_cast<const uint8_t*>(key), 8);
  return state;
}

// Block counts around the share size of the parallel split, so that every
// share boundary and an uneven last share are crossed.
class BlockRunTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(BlockRunTest, EqualsBlockByBlockTransformAndRoundTrips) {
  const uint64_t blocks = GetParam();
  const BlowfishState state = PhotoKeyStateWithOtherNinthLetter();
  // 16 random bytes lie on each side of the run. The comparisons below cover the whole buffer, so
  // a write outside the run fails the test too.
  const size_t guard = 16;
  const std::vector<uint8_t> original = RandomBytes(8 * blocks + 2 * guard, 7u + blocks);
  std::vector<uint8_t> data = original;
  uint8_t* run = data.data() + guard;

  EXPECT_EQ(EncipherBlocks(run, blocks), 1);
  std::vector<uint8_t> expected = original;
  ReferenceTransform(state, expected.data() + guard, blocks, Direction::Encipher);
  // Stops the test on a mismatch, because the next step starts from what is now in data.
  ASSERT_TRUE(data == expected);

  EXPECT_EQ(DecipherBlocks(run, blocks), 1);
  ASSERT_TRUE(data == original);

  // Deciphering bytes that were never enciphered is valid: each direction maps the 64-bit blocks
  // one to one, so enciphering afterwards must restore the original.
  EXPECT_EQ(DecipherBlocks(run, blocks), 1);
  expected = original;
  ReferenceTransform(state, expected.data() + guard, blocks, Direction::Decipher);
  ASSERT_TRUE(data == expected);
  EXPECT_EQ(EncipherBlocks(run, blocks), 1);
  ASSERT_TRUE(data == original);
}

// Zero blocks must also return 1 and leave the guards alone. 3 * 32768 + 5 makes three full groups
// of 32768 and five blocks over.
INSTANTIATE_TEST_SUITE_P(Counts, BlockRunTest,
                         ::testing::Values(0, 1, 2, 3, 32767, 32768, 32769, 65536 + 3,
                                           3 * 32768 + 5, (1u << 19) + 3));

TEST(BlowfishTest, BlocksAreIndependent) {
  std::vector<uint8_t> data(64);
  // i % 16 makes the eight blocks alternate between the bytes 0 to 7 and 8 to 15, so block b
  // equals block b - 2.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 16);
  std::vector<uint8_t> changed = data;
  // Flips one bit in byte 43, the fourth byte of block 5.
  changed[8 * 5 + 3] ^= 0x01;
  EncipherBlocks(data.data(), 8);
  EncipherBlocks(changed.data(), 8);
  for (int b = 0; b < 8; ++b) {
    const bool same = memcmp(&data[8 * b], &changed[8 * b], 8) == 0;
    // Only block 5 may differ; if blocks were chained, the change would reach blocks 6 and 7 as
    // well.
    EXPECT_EQ(same, b != 5) << b;
    // Equal plaintext blocks (every second one) give equal cipher blocks.
    if (b >= 2) {
      // Looks at data, not changed, where the flipped bit makes block 5 unlike blocks 3 and 7.
      EXPECT_EQ(memcmp(&data[8 * b], &data[8 * (b - 2)], 8), 0) << b;
    }
  }
}

}  // namespace
