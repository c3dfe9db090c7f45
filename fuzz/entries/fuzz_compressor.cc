// CompressTextureFrom with sizes up to 300 a side, any pitch, the settings the tiler
// passes (and, on request, a record of arbitrary bytes), into a sink of the
// harness's own that keeps every piece and checks the stream: the result
// code, the DDS magic and header, one whole level per piece, and the level
// contents that the contract fixes, the uncompressed levels byte for byte
// against the mip chain's reference filter.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dxt/mip_reference.h"
#include "fuzz/entries/fuzz_entries.h"
#include "fuzz/entries/fuzz_support.h"
#include "tiles/compressor.h"

namespace {

// Bytes 0 to 3 give the sides, 4 the row padding, 5 the mode bits and 6 a raw plane count;
// whatever follows fills the pixels and, on request, the settings.
constexpr size_t kLeadBytes = 7;
constexpr int32_t kLargestSide = 300;

// Pieces in delivery order: the magic, the header, then one per level, so level i is pieces[2 +
// i].
struct Capture {
  std::vector<std::vector<uint8_t>> pieces;
};

// Non-null only while CompressTextureFrom runs, so that a piece delivered at any other time fails
// the check in CapturePiece.
Capture* activeCapture = nullptr;

// With the tiler's settings, passing this function must end in a refusal, so merely being called
// is a failure.
int32_t ProbeLevelFunction(int64_t, const void*, int32_t, void*) {
  FuzzFail(__FILE__, __LINE__, "the level function was called", "");
}

// A power of two has a single bit set, so clearing the lowest one leaves zero. A side of 1 counts;
// zero and negative sides do not.
bool PowerOfTwo(int32_t side) {
  return side > 0 && (side & (side - 1)) == 0;
}

// The record the tile loop fills.
CompressorSettings TilerSettings(int32_t format, bool swap) {
  CompressorSettings settings = CompressorDefaults();
  settings.texture_format = format;
  settings.b_swap_rgb = swap ? 1 : 0;
  return settings;
}

struct Level {
  int32_t width, height;
};

// Halves round up and a side of 1 stays 1, so the chain always ends at 1x1: 5x3 gives 5x3, 3x2,
// 2x1, 1x1.
std::vector<Level> LevelChain(int32_t width, int32_t height) {
  std::vector<Level> chain{{width, height}};
  while (chain.back().width > 1 || chain.back().height > 1)
    chain.push_back({(chain.back().width + 1) / 2, (chain.back().height + 1) / 2});
  return chain;
}

// Rows are packed without padding in the 24-bit format. DXT1 takes 8 bytes per 4x4 block, partial
// blocks counted whole: 5x3 is 45 bytes as RGB, but 2 * 1 blocks, 16 bytes, as DXT1.
int64_t LevelBytes(int32_t format, const Level& level) {
  return format == kTextureFormatRgb24
             ? int64_t{level.width} * level.height * 3
             : int64_t{8} * ((level.width + 3) / 4) * ((level.height + 3) / 4);
}

// Three-colour blocks (colour 0 not above colour 1) use indices 0 to 2 inside
// the level; texels outside the level take index 3 in either mode.
void CheckDxtLevel(const std::vector<uint8_t>& piece, const Level& level) {
  const int32_t blocksAcross = (level.width + 3) / 4;
  for (size_t at = 0; at < piece.size(); at += 8) {
    const int32_t block = static_cast<int32_t>(at / 8);
    // Pixel position of the block's top left texel. With 4 blocks across, block 5 is the second of
    // the second row: bx 4, by 4.
    const int32_t bx = block % blocksAcross * 4, by = block / blocksAcross * 4;
    const uint16_t c0 = static_cast<uint16_t>(piece[at] | piece[at + 1] << 8);
    const uint16_t c1 = static_cast<uint16_t>(piece[at + 2] | piece[at + 3] << 8);
    // Little-endian, two bits per texel. The top byte is widened to unsigned first, since as an
    // int its high bit would be shifted into the sign.
    const uint32_t indices = piece[at + 4] | piece[at + 5] << 8 | piece[at + 6] << 16 |
                             static_cast<uint32_t>(piece[at + 7]) << 24;
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 4; ++x) {
        // Texels run row by row from the lowest bits: x 1, y 2 is texel 9, bits 18 and 19.
        const uint32_t index = indices >> (2 * (4 * y + x)) & 3;
        const bool inside = bx + x < level.width && by + y < level.height;
        if (!inside) {
          FUZZ_CHECK(index == 3, "a texel outside the level without index 3");
        } else if (c0 <= c1) {
          FUZZ_CHECK(index != 3, "a transparent texel inside a three-colour block");
        }
      }
    }
  }
}

struct Input {
  int32_t width, height, pitch, planes;
  std::vector<uint8_t> pixels;  // planes bytes per pixel, pitch bytes per row
};

// Level 0 of format 8 is the input's first three bytes per pixel, bytes 0 and 2
// exchanged when swapping; every other level is the reference reduction of the
// input, with the same exchange.
void CheckRgbLevels(const Capture& capture, const Input& input, bool swap,
                    const std::vector<Level>& chain) {
  // CheckStream must have run before this: it establishes the piece count and the exact sizes that
  // the indexing here relies on.
  const std::vector<uint8_t>& level0 = capture.pieces[2];
  for (int32_t y = 0; y < input.height; ++y) {
    for (int32_t x = 0; x < input.width; ++x) {
      const uint8_t* in = input.pixels.data() + size_t(y) * input.pitch + size_t(x) * input.planes;
      const uint8_t* out = level0.data() + (size_t(y) * input.width + x) * 3;
      const uint8_t want[3] = {in[swap ? 2 : 0], in[1], in[swap ? 0 : 2]};
      FUZZ_CHECK(memcmp(out, want, 3) == 0,
                 "level 0 differs at " + std::to_string(x) + "," + std::to_string(y));
    }
  }
  // Each reference level is asked for from the full input, not from the level before it, and the
  // exchange is applied to the filtered result.
  const MipSource source{input.pixels.data(), input.pitch, input.planes, input.width, input.height};
  for (size_t i = 1; i < chain.size(); ++i) {
    const std::vector<uint8_t> want = ReferenceMipLevel(source, chain[i].width, chain[i].height);
    const std::vector<uint8_t>& piece = capture.pieces[2 + i];
    for (size_t at = 0; at < piece.size(); at += 3) {
      const uint8_t swapped[3] = {want[at + (swap ? 2 : 0)], want[at + 1],
                                  want[at + (swap ? 0 : 2)]};
      FUZZ_CHECK(memcmp(piece.data() + at, swapped, 3) == 0,
                 "level " + std::to_string(i) + " differs from the reference at pixel " +
                     std::to_string(at / 3));
    }
  }
}

void CheckStream(const Capture& capture, const Input& input, int32_t format) {
  const std::vector<Level> chain = LevelChain(input.width, input.height);
  // The count is checked first because the checks below index the pieces by it. A 300x300 input
  // has 10 levels, hence 12 pieces.
  FUZZ_CHECK(capture.pieces.size() == 2 + chain.size(),
             std::to_string(capture.pieces.size()) + " pieces for " + std::to_string(chain.size()) +
                 " levels");
  FUZZ_CHECK(capture.pieces[0].size() == 4 && memcmp(capture.pieces[0].data(), "DDS ", 4) == 0,
             "no DDS magic");
  FUZZ_CHECK(capture.pieces[1].size() == 124, "DDS header of another size");
  for (size_t i = 0; i < chain.size(); ++i) {
    FUZZ_CHECK(static_cast<int64_t>(capture.pieces[2 + i].size()) == LevelBytes(format, chain[i]),
               "level " + std::to_string(i) + " has " +
                   std::to_string(capture.pieces[2 + i].size()) + " bytes");
  }
}

// Copies each piece, since the checks read them after the compressor has returned, and reports the
// full count as taken.
int64_t CapturePiece(int64_t count, const void* buffer, void* user) {
  FUZZ_CHECK(activeCapture != nullptr, "a piece outside CompressTextureFrom");
  FUZZ_CHECK(user == activeCapture, "the sink's pointer changed");
  FUZZ_CHECK(count >= 0 && (count == 0 || buffer != nullptr), "a piece without bytes");
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  activeCapture->pieces.emplace_back(bytes, bytes + count);
  return count;
}

}  // namespace

int FuzzCompressorOne(const uint8_t* data, size_t size) {
  if (size < kLeadBytes) return 0;
  Input input;
  // The modulo applies to the whole 16-bit value, giving sides from 1 to 300: 299 gives 300, while
  // 300 wraps to 1.
  input.width = 1 + (data[0] | data[1] << 8) % kLargestSide;
  input.height = 1 + (data[2] | data[3] << 8) % kLargestSide;
  const uint8_t mode = data[5];
  const int32_t format = mode & 1 ? kTextureFormatRgb24 : kTextureFormatDxt1;
  const bool swap = mode & 2;
  const bool arbitrarySettings = mode & 8;
  const bool nullPixels = mode & 16;
  const bool levelFunction = mode & 64;
  const bool region = mode & 128;
  // Bit 32 overrides bit 4 and takes the byte as signed, so negative counts are tried too: 255
  // becomes -1.
  input.planes = mode & 32 ? static_cast<int8_t>(data[6]) : (mode & 4 ? 4 : 3);
  const bool planesValid = input.planes == 3 || input.planes == 4;
  // An invalid plane count still needs a buffer of sensible size, so the pixels are then laid out
  // as if there were 4.
  const int32_t layoutPlanes = planesValid ? input.planes : 4;
  // Up to 255 bytes of padding per row, so the pitch need not be a multiple of anything.
  input.pitch = input.width * layoutPlanes + data[4];

  const uint8_t* fill = data + kLeadBytes;
  const size_t fillSize = size - kLeadBytes;
  // Exactly as long as the last row reaches, so that reading past it is caught.
  input.pixels.resize(size_t(input.pitch) * (input.height - 1) +
                      size_t(input.width) * layoutPlanes);
  // The fill repeats until the pixels are full; with no fill bytes they are zero, which also
  // avoids a modulo by zero.
  for (size_t i = 0; i < input.pixels.size(); ++i)
    input.pixels[i] = fillSize ? fill[i % fillSize] : 0;

  Capture capture;
  CompressorSettings settings = TilerSettings(format, swap);
  if (arbitrarySettings) {
    // Stops before user_data, which keeps its default. A short fill overwrites only the start of
    // the record and leaves the tiler's values in the rest.
    memcpy(&settings, fill, std::min(fillSize, offsetof(CompressorSettings, user_data)));
  }
  // Copies to compare with after the call: neither the settings nor the pixels may be written to.
  const CompressorSettings settingsBefore = settings;
  const std::vector<uint8_t> pixelsBefore = input.pixels;
  // The expected result depends only on this pointer being non-null, not on the bytes behind it.
  static const uint8_t kRegion[16] = {};

  activeCapture = &capture;
  const int32_t result = CompressTextureFrom(
      nullPixels ? nullptr : input.pixels.data(), input.width, input.height, input.pitch, &settings,
      input.planes, levelFunction ? ProbeLevelFunction : nullptr, region ? kRegion : nullptr,
      CompressorSink{CapturePiece, &capture}, 0);
  activeCapture = nullptr;

  FUZZ_CHECK(memcmp(&settings, &settingsBefore, sizeof settings) == 0, "settings changed");
  FUZZ_CHECK(input.pixels == pixelsBefore, "input pixels changed");
  FUZZ_CHECK(result <= 0, "result " + std::to_string(result));
  if (result < 0) FUZZ_CHECK(capture.pieces.empty(), "pieces delivered with a refusal");

  // The order of these tests is the precedence of the refusals: null pixels with a bad plane count
  // must give -1, not -2.
  int32_t expected = 0;
  if (nullPixels) {
    expected = -1;
  } else if (!planesValid) {
    expected = -2;
  } else if (arbitrarySettings) {
    // Which of these results arbitrary settings lead to is not predicted. On success only the
    // stream's structure is checked, by the format in the record, and not the level contents.
    FUZZ_CHECK(result == 0 || result == -3 || result == -4, "result " + std::to_string(result));
    if (result == 0) {
      FUZZ_CHECK(settings.texture_format == kTextureFormatDxt1 ||
                     settings.texture_format == kTextureFormatRgb24,
                 "accepted texture_format " + std::to_string(settings.texture_format));
      CheckStream(capture, input, settings.texture_format);
    }
    return 0;
  } else if (format == kTextureFormatDxt1 &&
             !(PowerOfTwo(input.width) && PowerOfTwo(input.height))) {
    // Only DXT1 needs both sides to be powers of two: 256x300 is refused here but accepted as
    // RGB24. This outranks the -4 below.
    expected = -3;
  } else if (levelFunction || region) {
    expected = -4;
  }
  FUZZ_CHECK(result == expected,
             "result " + std::to_string(result) + " instead of " + std::to_string(expected) +
                 " for " + std::to_string(input.width) + "x" + std::to_string(input.height));
  if (result != 0) return 0;

  // Structure first, then contents: the level checks index into the pieces without testing their
  // sizes.
  CheckStream(capture, input, format);
  const std::vector<Level> chain = LevelChain(input.width, input.height);
  if (format == kTextureFormatRgb24) {
    CheckRgbLevels(capture, input, swap, chain);
  } else {
    for (size_t i = 0; i < chain.size(); ++i) CheckDxtLevel(capture.pieces[2 + i], chain[i]);
  }
  return 0;
}
