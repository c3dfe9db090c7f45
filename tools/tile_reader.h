// Reading a tile file: its 32-byte header, and the level chain that the header
// and the file's length imply.
//
// The chain is not stored, so it is inferred. A tile of tw x th pixels has the
// chain tw x th, then each side halved rounding up, down to 1 x 1; its file
// leaves out the first d of these levels (d = dropLevels, 0, 1 or 2) and its
// header says width = tw >> d, height = th >> d and levels = levelCount(tw, th)
// = 1 + floor(log2(max(tw, th))). InferTileLayout therefore tries every d in
// {0, 1, 2} and every tw in [width << d, (width << d) + 2^d - 1] (th likewise),
// keeps the tiles whose levelCount equals the header's levels (all of them when
// none does: the levels field is then reported as not fitting), and computes the
// bytes each one's chain takes. The first kept level is width x height or one
// pixel larger on a side; the chain only depends on that first level.
//
// Choosing among the chains:
//   - one whose length equals the file's level data: whole (when several
//     distinct chains fit exactly, the one nearest the header's size is taken,
//     the wider one on a tie, and the others are listed as alternatives: a
//     33 x 32 and a 32 x 33 tile of the first row cannot be told apart);
//   - no level data at all: header only, against the smallest chain;
//   - otherwise the smallest chain longer than the data, as truncated (a cut
//     write is the common fault), or, when the data exceeds every chain, the
//     longest one, as longer than expected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/tile_file.h"

inline constexpr int64_t kTileHeaderBytes = 32;

enum class TileHeaderStatus {
  kOk,
  kTooShort,       // fewer than 32 bytes
  kBadMagic,       // magic is not kTileMagic
  kBadFormat,      // format is neither plain (3) nor compressed (12)
  kBadHeaderSize,  // headerSize is not 32
  kBadFields,      // negative width or height, levels outside 1..31
};

// Decodes the little-endian header from the first bytes of a file of length bytes.
TileHeaderStatus ParseTileHeader(const uint8_t* bytes, int64_t length, TileHeader* header);
// One line saying why the header was refused, e.g. "not a tile file (magic 0x1234)".
std::string DescribeHeaderStatus(TileHeaderStatus status, const TileHeader& header);

// 1 + floor(log2(max(width, height))); 1 for a 1 x 1 tile.
int32_t LevelCountOf(int32_t width, int32_t height);
// Bytes of one level: w*h*3 plain, 8*ceil(w/4)*ceil(h/4) compressed.
int64_t LevelBytes(bool compressed, int32_t width, int32_t height);

struct TileLevel {
  int32_t width;
  int32_t height;
  int32_t mipLevel;  // the tile's own level: 0 is the whole tile
  int64_t offset;    // from the start of the file
  int64_t bytes;
  int64_t bytesPresent;  // bytes - what the file lacks of this level
};

enum class TileVerdict { kWhole, kHeaderOnly, kTruncated, kLonger };

struct TileLayout {
  TileHeader header;
  bool compressed;
  int32_t dropLevels;
  // Tile sides that give this chain: one value unless the halving made several
  // sides alike (d = 2 and a first level one pixel larger than the header).
  int32_t tileWidthMin, tileWidthMax;
  int32_t tileHeightMin, tileHeightMax;
  bool levelsFieldFits;           // some tile with the header's levels gives this chain
  std::vector<TileLevel> levels;  // the expected chain, in file order
  int64_t fileLength;
  int64_t expectedLength;  // header + chain
  TileVerdict verdict;
  // First-level sizes of other chains that fit the length as exactly.
  std::vector<std::pair<int32_t, int32_t>> alternatives;
};

// header must have passed ParseTileHeader.
TileLayout InferTileLayout(const TileHeader& header, int64_t fileLength);

// The chain's level that holds the tile's mip level, or null.
const TileLevel* FindMipLevel(const TileLayout& layout, int32_t mipLevel);
