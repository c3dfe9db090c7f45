/*
 * Reads a tile file's header and works out from it and the file's length which mip levels the file
 * holds and where. ParseTileHeader has to accept the header first; its limits keep the later
 * arithmetic in range. InferTileLayout then lists the tile sizes that could have led to that
 * header, builds the chain of levels each would leave, and picks the chain whose byte count suits
 * the length best. The resulting layout gives offsets and present bytes for readers of the levels.
 */
#include "tools/tile_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Sides beyond this cannot come from a real tile; refusing them keeps every
// byte count far inside int64.
constexpr int32_t kMaxSide = 1 << 24;

// Bytes are widened to unsigned before shifting, so a high top byte does not overflow, and the
// result does not depend on the host's byte order.
int32_t ReadLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// One tile size that could have produced the file, and the chain it leaves.
struct Chain {
  int32_t dropLevels;
  int32_t tileWidth, tileHeight;
  int32_t firstWidth, firstHeight;  // 0 x 0 when every level is dropped
  int32_t keptLevels;
  // Sum over the kept levels, without the header.
  int64_t bytes;
  // Whether LevelCountOf the tile equals the header's levels field.
  bool levelsFit;
};

// Walks from the full tile down to 1x1, halving each side and rounding up, and counts levels once
// dropLevels have been skipped. A plain 4x2 tile with one level dropped keeps 2x1 and 1x1: first
// size 2x1, 2 levels, 6 + 3 = 9 bytes. Dropping as many levels as the walk has leaves a chain of 0
// bytes.
Chain MakeChain(bool compressed, int32_t dropLevels, int32_t tw, int32_t th, int32_t levels) {
  Chain chain{dropLevels, tw, th, 0, 0, 0, 0, LevelCountOf(tw, th) == levels};
  int32_t w = tw, h = th;
  for (int32_t level = 0;; ++level) {
    if (level >= dropLevels) {
      if (chain.keptLevels == 0) {
        chain.firstWidth = w;
        chain.firstHeight = h;
      }
      ++chain.keptLevels;
      chain.bytes += LevelBytes(compressed, w, h);
    }
    if (w == 1 && h == 1) break;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return chain;
}

// Tiles of different sides can leave the same levels; the first of them stands
// for all (the smallest dropLevels when the levels field fits none).
bool SameChain(const Chain& a, const Chain& b) {
  // The first size and the count determine all later levels, so bytes need no comparison. With one
  // level dropped, 7x8 and 8x8 tiles both start at 4x4.
  return a.firstWidth == b.firstWidth && a.firstHeight == b.firstHeight &&
         a.keptLevels == b.keptLevels;
}

int32_t Distance(const Chain& c, const TileHeader& h) {
  return std::abs(c.firstWidth - h.width) + std::abs(c.firstHeight - h.height);
}

}  // namespace

// The fields are filled in before they are checked, so that DescribeHeaderStatus can print the
// offending value; a file that is too short leaves them at their defaults.
TileHeaderStatus ParseTileHeader(const uint8_t* bytes, int64_t length, TileHeader* header) {
  *header = TileHeader{};
  if (length < kTileHeaderBytes) return TileHeaderStatus::kTooShort;
  header->magic = ReadLe32(bytes);
  header->format = ReadLe32(bytes + 4);
  header->width = ReadLe32(bytes + 8);
  header->height = ReadLe32(bytes + 12);
  header->levels = ReadLe32(bytes + 16);
  header->headerSize = ReadLe32(bytes + 20);
  std::copy(bytes + 24, bytes + 32, header->reserved);
  if (header->magic != kTileMagic) return TileHeaderStatus::kBadMagic;
  if (header->format != kTileFormatPlain && header->format != kTileFormatCompressed) {
    return TileHeaderStatus::kBadFormat;
  }
  if (header->headerSize != kTileHeaderBytes) return TileHeaderStatus::kBadHeaderSize;
  // Zero sides pass, because a 1-pixel side halved and rounded down gives 0; InferTileLayout sorts
  // out the impossible sizes.
  if (header->width < 0 || header->height < 0 || header->width > kMaxSide ||
      header->height > kMaxSide || header->levels < 1 || header->levels > 31) {
    return TileHeaderStatus::kBadFields;
  }
  return TileHeaderStatus::kOk;
}

std::string DescribeHeaderStatus(TileHeaderStatus status, const TileHeader& header) {
  char text[160];
  switch (status) {
    case TileHeaderStatus::kOk:
      return "tile file";
    case TileHeaderStatus::kTooShort:
      return "not a tile file (shorter than the 32-byte header)";
    case TileHeaderStatus::kBadMagic:
      std::snprintf(text, sizeof text, "not a tile file (magic %d, not %d)", header.magic,
                    kTileMagic);
      return text;
    case TileHeaderStatus::kBadFormat:
      std::snprintf(text, sizeof text, "not a tile file (format %d, neither 3 nor 12)",
                    header.format);
      return text;
    case TileHeaderStatus::kBadHeaderSize:
      std::snprintf(text, sizeof text, "not a tile file (headerSize %d, not 32)",
                    header.headerSize);
      return text;
    case TileHeaderStatus::kBadFields:
      std::snprintf(text, sizeof text, "not a tile file (width %d, height %d, levels %d)",
                    header.width, header.height, header.levels);
      return text;
  }
  return "not a tile file";
}

// Halves rounding down, unlike the walk in MakeChain: a side of 5 goes 5, 2, 1 and counts 3.
int32_t LevelCountOf(int32_t width, int32_t height) {
  int32_t side = std::max(width, height);
  int32_t count = 1;
  while (side > 1) {
    side >>= 1;
    ++count;
  }
  return count;
}

// A compressed level takes 8 bytes for each 4x4 block, with partial blocks counted whole: 5x3
// needs 2x1 blocks, 16 bytes, against 45 plain. Widening to int64_t comes before the
// multiplication.
int64_t LevelBytes(bool compressed, int32_t width, int32_t height) {
  if (compressed) return 8 * ((int64_t{width} + 3) / 4) * ((int64_t{height} + 3) / 4);
  return int64_t{width} * height * 3;
}

// Expects a header that passed ParseTileHeader and a length of at least the header's 32 bytes.
TileLayout InferTileLayout(const TileHeader& header, int64_t fileLength) {
  const bool compressed = header.format == kTileFormatCompressed;
  std::vector<Chain> all;
  for (int32_t d = 0; d <= 2; ++d) {
    // The header's size is taken as the tile's size divided by 2^d and rounded down, so the lost
    // remainder has to be tried out. A header width of 100 stands for 100 with d 0, 200..201 with
    // d 1 and 400..403 with d 2.
    const int32_t spread = (1 << d) - 1;
    // Heights outside: among chains alike in length the wider one comes first.
    for (int32_t th = header.height << d; th <= (header.height << d) + spread; ++th) {
      for (int32_t tw = header.width << d; tw <= (header.width << d) + spread; ++tw) {
        if (tw < 1 || th < 1) continue;
        all.push_back(MakeChain(compressed, d, tw, th, header.levels));
      }
    }
  }
  std::vector<Chain> pool;
  for (const Chain& c : all) {
    if (c.levelsFit) pool.push_back(c);
  }
  const bool levelsFit = !pool.empty();
  // When the levels field fits no candidate it is ignored, and the length alone decides among them
  // all.
  if (!levelsFit) pool = all;

  // Distinct chains, shortest first, nearest to the header's size among equals.
  std::vector<Chain> chains;
  for (const Chain& c : pool) {
    if (std::none_of(chains.begin(), chains.end(),
                     [&](const Chain& seen) { return SameChain(seen, c); })) {
      chains.push_back(c);
    }
  }
  // The selection below relies on ascending byte counts. Stability keeps the order of the loops
  // above for chains that tie on both keys.
  std::stable_sort(chains.begin(), chains.end(), [&](const Chain& a, const Chain& b) {
    if (a.bytes != b.bytes) return a.bytes < b.bytes;
    return Distance(a, header) < Distance(b, header);
  });

  const int64_t data = fileLength - kTileHeaderBytes;
  TileVerdict verdict;
  size_t pick = 0;
  // Without data the length says nothing about the chain, so pick stays at the shortest one.
  if (data == 0) {
    verdict = TileVerdict::kHeaderOnly;
  } else {
    auto exact =
        std::find_if(chains.begin(), chains.end(), [&](const Chain& c) { return c.bytes == data; });
    auto longer =
        std::find_if(chains.begin(), chains.end(), [&](const Chain& c) { return c.bytes > data; });
    // An exact match wins; otherwise the file is taken as a cut copy of the next longer chain.
    // With chains of 900, 1000 and 1200 bytes, 950 bytes of data count as 1000 cut by 50, and 1300
    // as 1200 with 100 extra.
    if (exact != chains.end()) {
      verdict = TileVerdict::kWhole;
      pick = exact - chains.begin();
    } else if (longer != chains.end()) {
      verdict = TileVerdict::kTruncated;
      pick = longer - chains.begin();
    } else {
      verdict = TileVerdict::kLonger;
      pick = chains.size() - 1;
    }
  }
  const Chain& chosen = chains[pick];

  TileLayout layout{};
  layout.header = header;
  layout.compressed = compressed;
  layout.dropLevels = chosen.dropLevels;
  layout.levelsFieldFits = levelsFit;
  layout.fileLength = fileLength;
  layout.verdict = verdict;
  layout.tileWidthMin = layout.tileHeightMin = kMaxSide << 2;
  // Goes over pool, since chains kept one tile size of each kind. With two levels dropped, widths
  // 401, 402 and 403 all leave a first width of 101, so they are reported as a range.
  for (const Chain& c : pool) {
    if (!SameChain(c, chosen) || c.dropLevels != chosen.dropLevels) continue;
    layout.tileWidthMin = std::min(layout.tileWidthMin, c.tileWidth);
    layout.tileWidthMax = std::max(layout.tileWidthMax, c.tileWidth);
    layout.tileHeightMin = std::min(layout.tileHeightMin, c.tileHeight);
    layout.tileHeightMax = std::max(layout.tileHeightMax, c.tileHeight);
  }
  if (verdict == TileVerdict::kWhole) {
    for (const Chain& c : chains) {
      if (c.bytes == data && !SameChain(c, chosen)) {
        layout.alternatives.emplace_back(c.firstWidth, c.firstHeight);
      }
    }
  }

  int64_t offset = kTileHeaderBytes;
  int32_t w = chosen.firstWidth, h = chosen.firstHeight;
  for (int32_t i = 0; i < chosen.keptLevels; ++i) {
    TileLevel level{w, h, chosen.dropLevels + i, offset, LevelBytes(compressed, w, h), 0};
    // For a file of 100 bytes, a 50-byte level at offset 80 has 20 present; the next, at 130,
    // gives a negative difference that is clamped to 0.
    level.bytesPresent = std::clamp<int64_t>(fileLength - offset, 0, level.bytes);
    layout.levels.push_back(level);
    offset += level.bytes;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  // After the loop, offset is the header plus all kept levels.
  layout.expectedLength = offset;
  return layout;
}

// Null when the file leaves the mip out, as mip 0 with dropLevels 1. The pointer refers into
// layout.levels and is valid as long as that vector is unchanged.
const TileLevel* FindMipLevel(const TileLayout& layout, int32_t mipLevel) {
  for (const TileLevel& level : layout.levels) {
    if (level.mipLevel == mipLevel) return &level;
  }
  return nullptr;
}
