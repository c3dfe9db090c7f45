// Writes the seed inputs of the fuzz targets: small JPEGs of the kinds the tests
// use (made with the test fixture), packed into tiling inputs, plus inputs that
// reach each refusal and fatal path. Usage: fuzz_make_seeds OUTDIR; the seeds go
// to OUTDIR/<target>/seed-<what>.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/jpeg_fixture.h"
#include "container/blowfish.h"
#include "tests/container/jpeg_test_streams.h"

namespace {

// Set by main before the first seed is written, since Write builds each path from it.
std::string outRoot;

// Replaces a seed of the same name, so a repeated run refreshes the files in place. Empty bytes
// are allowed and give a file of length zero.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string folder = outRoot + "/" + target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder + "/seed-" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes Jpeg(int width, int height, int components) {
  return MakeJpeg({.width = width, .height = height, .components = components});
}

// libjpeg's compressor on a smooth pattern, with the set-up left to configure.
Bytes Compressed(int width, int height, int components, J_COLOR_SPACE space,
                 const std::function<void(j_compress_ptr)>& configure, bool tablesOnly = false) {
  // The bytes are gathered by CompressToMemory while this callback drives one compressor from its
  // settings to the end of the image.
  return CompressToMemory([&](j_compress_ptr cinfo) {
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = components;
    cinfo->in_color_space = space;
    jpeg_set_defaults(cinfo);
    // Must stand between these two steps: jpeg_set_defaults would overwrite the caller's settings,
    // and jpeg_start_compress already acts on them.
    configure(cinfo);
    // Gives a stream of tables without a picture. No compression was started, so there is nothing
    // for jpeg_finish_compress to end.
    if (tablesOnly) {
      jpeg_write_tables(cinfo);
      return;
    }
    jpeg_start_compress(cinfo, TRUE);
    Bytes row(static_cast<size_t>(width) * components);
    while (cinfo->next_scanline < cinfo->image_height) {
      // The cast wraps the sum modulo 256: sample 51 of row 1 is 255 + 3 = 258, stored as 2. Each
      // row is the one above raised by 3; next_scanline is advanced by jpeg_write_scanlines, which
      // also ends the outer loop.
      for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<uint8_t>(i * 5 + cinfo->next_scanline * 3);
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
  });
}

// Changes the header alone; the coded data stays 8-bit. In a baseline frame header the precision
// byte follows two marker bytes and two length bytes, hence offset 4. A progressive JPEG has its
// frame under another marker (0xC2), which is not looked for here.
Bytes WithPrecision(Bytes jpeg, uint8_t precision) {
  const size_t sof = FindMarker(jpeg, 0xC0);
  if (sof + 4 < jpeg.size()) jpeg[sof + 4] = precision;
  return jpeg;
}

// Damages the second half only, so the headers at the front normally survive and decoding gets
// under way. The last two bytes, where the end marker stands, are spared: with 1000 bytes and a
// step of 97, bytes 500, 597 and so on up to 985 change. The step must not be 0, or the loop would
// not advance.
Bytes Flipped(Bytes jpeg, size_t every) {
  for (size_t i = jpeg.size() / 2; i + 2 < jpeg.size(); i += every) jpeg[i] ^= 0x55;
  return jpeg;
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Packed as the program packs, then its first cipher block changed: it deciphers
// to bytes that are no JPEG, as a container made under another key does.
Bytes PackedWithFirstBlockFlipped(const Bytes& picture) {
  // Rounds up to the next multiple of 8 strictly above the size, so 1 to 8 zero bytes follow the
  // picture: 1001 bytes become 1008, and 1000 become 1008 too.
  Bytes container((picture.size() + 8) / 8 * 8, 0);
  std::copy(picture.begin(), picture.end(), container.begin());
  EncipherBlocks(container.data(), container.size() / 8);
  // Changed after enciphering, so the single bit garbles the whole block once deciphered, and the
  // JPEG's start marker lies in that block.
  container[0] ^= 0x01;
  return container;
}

// Three header bytes (columns, rows, flags), then the payload as it is. The counts are characters
// measured from '0': '4' means 4, and '<' is 60 - 48 = 12.
Bytes Tiling(char columns, char rows, uint8_t flags, const Bytes& payload) {
  Bytes input{static_cast<uint8_t>(columns), static_cast<uint8_t>(rows), flags};
  input.insert(input.end(), payload.begin(), payload.end());
  return input;
}

void TilingSeeds() {
  const Bytes rgb = Jpeg(64, 48, 3);
  Write("tiling", "rgb420-44", Tiling('4', '4', 0, rgb));
  Write("tiling", "rgb444-21",
        Tiling('2', '1', 0, MakeJpeg({.width = 33, .height = 17, .subsample420 = false})));
  Write("tiling", "grey-22", Tiling('2', '2', 0, Jpeg(32, 32, 1)));
  Write("tiling", "cmyk-44", Tiling('4', '4', 0, Jpeg(16, 16, 4)));
  Write("tiling", "progressive-48",
        Tiling('4', '8', 0, MakeJpeg({.width = 64, .height = 64, .progressive = true})));
  Write("tiling", "one-pixel-11", Tiling('1', '1', 0, Jpeg(1, 1, 3)));
  // 'a' is 97 - 48 = 49, one column for each pixel of the picture's width.
  Write("tiling", "49-columns", Tiling('a', '1', 0, Jpeg(49, 2, 3)));
  Write("tiling", "coinciding-names-12x12", Tiling('<', '<', 0, Jpeg(48, 48, 3)));
  Write("tiling", "zero-columns", Tiling('0', '4', 0, rgb));
  // '~' is 126 - 48 = 78, above the picture's 48 pixel rows.
  Write("tiling", "more-rows-than-pixels", Tiling('4', '~', 0, rgb));
  // '+' lies below '0': 43 - 48 = -5.
  Write("tiling", "negative-columns", Tiling('+', '4', 0, rgb));
  Write("tiling", "negative-both", Tiling('\x80', '\xff', 0, rgb));
  // The number sits in bits 4 to 6 (0x00 to 0x70), clear of the cut value in the low three bits
  // and of flag 8.
  for (int name = 0; name < 8; ++name)
    Write("tiling", "base-name-" + std::to_string(name),
          Tiling('2', '2', static_cast<uint8_t>(name << 4), Jpeg(32, 32, 3)));
  // Gives 1, 4 and 7, which all fit below flag 8.
  for (int cut = 1; cut < 8; cut += 3)
    Write("tiling", "cut-" + std::to_string(cut), Tiling('4', '4', static_cast<uint8_t>(cut), rgb));
  Write("tiling", "truncated",
        Tiling('4', '4', 0, Bytes(rgb.begin(), rgb.begin() + rgb.size() / 2)));
  Write("tiling", "flipped", Tiling('4', '4', 0, Flipped(rgb, 97)));
  Write("tiling", "not-a-jpeg", Tiling('4', '4', 0, Text("not a picture at all")));
  Write("tiling", "precision-12", Tiling('4', '4', 0, WithPrecision(rgb, 12)));
  // Flag 8 goes with payloads that already stand as container bytes, here and in the next two
  // seeds.
  Write("tiling", "first-block-flipped", Tiling('4', '4', 8, PackedWithFirstBlockFlipped(rgb)));
  // 1001 is 125 * 8 + 1, so the last cipher block is incomplete. The picture must be at least this
  // long for the range to be valid.
  Write("tiling", "raw-odd-length", Tiling('4', '4', 8, Bytes(rgb.begin(), rgb.begin() + 1001)));
  Write("tiling", "empty-container", Tiling('4', '4', 8, {}));
}

void JpegSeeds() {
  const Bytes rgb = Jpeg(64, 48, 3);
  Write("jpeg_decode", "rgb420", rgb);
  Write("jpeg_decode", "rgb444", MakeJpeg({.width = 33, .height = 17, .subsample420 = false}));
  Write("jpeg_decode", "grey", Jpeg(32, 32, 1));
  Write("jpeg_decode", "cmyk", Jpeg(16, 16, 4));
  Write("jpeg_decode", "progressive", MakeJpeg({.width = 64, .height = 64, .progressive = true}));
  Write("jpeg_decode", "one-pixel", Jpeg(1, 1, 3));
  // JCS_UNKNOWN makes libjpeg store the components without colour conversion; none of its named
  // colour spaces fits two of them.
  Write("jpeg_decode", "two-components", Compressed(24, 8, 2, JCS_UNKNOWN, [](j_compress_ptr) {}));
  // Arithmetic coding replaces Huffman coding, and a restart interval of 1 puts a restart marker
  // between each MCU and the next.
  Write("jpeg_decode", "arithmetic-restarts", Compressed(40, 24, 3, JCS_RGB, [](j_compress_ptr c) {
          c->arith_code = TRUE;
          c->restart_interval = 1;
        }));
  // Here the interval is one MCU row, which libjpeg turns into a count of MCUs when compression
  // starts.
  Write("jpeg_decode", "restart-rows",
        Compressed(40, 24, 3, JCS_RGB, [](j_compress_ptr c) { c->restart_in_rows = 1; }));
  Write("jpeg_decode", "tables-only",
        Compressed(
            8, 8, 3, JCS_RGB, [](j_compress_ptr) {}, /*tablesOnly=*/true));
  Write("jpeg_decode", "truncated", Bytes(rgb.begin(), rgb.begin() + rgb.size() / 2));
  // Cut at the start-of-scan marker, so the frame header is there but no coded data.
  Write("jpeg_decode", "header-only", Bytes(rgb.begin(), rgb.begin() + FindMarker(rgb, 0xDA)));
  Write("jpeg_decode", "flipped", Flipped(rgb, 61));
  Write("jpeg_decode", "precision-12", WithPrecision(rgb, 12));
  Write("jpeg_decode", "not-a-jpeg", Text("not a picture at all"));
  Write("jpeg_decode", "empty", {});
  Write("jpeg_decode", "soi-only", {0xFF, 0xD8});
}

// Layout: flags, generated, pattern length, pattern, then each name ended by a NUL. The length has
// one byte, so a pattern may have at most 255 characters, and a name must not contain a NUL or it
// would read as two. Pattern "\*" with names "\x", "\" and "x" gives 3 + 2 + 3 + 2 + 2 = 12 bytes.
Bytes ListInput(uint8_t flags, uint8_t generated, const std::string& pattern,
                const std::vector<std::string>& names) {
  Bytes input{flags, generated, static_cast<uint8_t>(pattern.size())};
  input.insert(input.end(), pattern.begin(), pattern.end());
  for (const std::string& name : names) {
    input.insert(input.end(), name.begin(), name.end());
    input.push_back(0);
  }
  return input;
}

void ListSeeds() {
  const std::vector<std::string> containers = {
      "photo_22.cpg", "photo_44.cpg", "photo_44a.cpg", "B.cpg", "a.cpg", "photo_.cpg", "photo_x"};
  Write("list_files", "containers-sorted", ListInput(3, 0, "photo_*.cpg", containers));
  Write("list_files", "all-unsorted-cut", ListInput(0, 0, "*", {".hidden", "a.b.c", "a", "a.x"}));
  // Tells two readings of the brackets apart: as a character class the pattern matches "a" and
  // "b", taken literally it matches "[ab]" and "[ab]x".
  Write("list_files", "wildcards-in-names",
        ListInput(3, 0, "[ab]*", {"[ab]", "[ab]x", "a", "\\", "*", "?", "b"}));
  Write("list_files", "backslash-pattern", ListInput(1, 0, "\\*", {"\\x", "\\", "x"}));
  // With one character for each question mark only "ab.c" fits; the others are too short or too
  // long.
  Write("list_files", "question-marks", ListInput(3, 0, "??.?", {"ab.c", "a.c", "abc.d", "..x"}));
  Write("list_files", "beyond-40000-bytes", ListInput(3, 255, "g*", {"h"}));
  Write("list_files", "subfolder", ListInput(7, 3, "*.cpg", {"x.cpg", "y.cpg", "z"}));
  Write("list_files", "folders", ListInput(11, 0, "*", {"d1", "d2.x", "f1", "f2"}));
  Write("list_files", "odd-bytes",
        ListInput(2, 0, "*", {"new\nline", "sp ace", "quo\"te", "\xff\xfe", "%s%n"}));
}

Bytes CompressorInput(int width, int height, uint8_t pitchExtra, uint8_t mode, uint8_t planes,
                      const Bytes& pixels) {
  // Sizes are stored less one, low byte first, so 1 to 65536 fit in two bytes and 0 cannot be
  // expressed: 256 is stored as FF 00, and 300 as 2B 01.
  const int w = width - 1, h = height - 1;
  Bytes input{static_cast<uint8_t>(w),
              static_cast<uint8_t>(w >> 8),
              static_cast<uint8_t>(h),
              static_cast<uint8_t>(h >> 8),
              pitchExtra,
              mode,
              planes};
  input.insert(input.end(), pixels.begin(), pixels.end());
  return input;
}

// The mode byte is a set of bits. Bit 0 separates the rgb seeds from the dxt1 ones, 4 goes with
// four planes, and 8 to 128 are each set alone in a seed of their own, so that one seed leads to
// one special path.
void CompressorSeeds() {
  Bytes ramp(251);
  // The product wraps modulo 256 (entry 7 is 259, stored as 3). As 37 is odd, no value occurs
  // twice in the 251 entries.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 37);
  Write("compressor", "dxt1-256-swap", CompressorInput(256, 256, 0, 2, 0, ramp));
  Write("compressor", "rgb-256", CompressorInput(256, 256, 0, 1, 0, ramp));
  Write("compressor", "dxt1-300-refused", CompressorInput(300, 300, 0, 2, 0, ramp));
  Write("compressor", "rgb-300", CompressorInput(300, 300, 0, 1, 0, ramp));
  Write("compressor", "dxt1-1x1", CompressorInput(1, 1, 0, 0, 0, ramp));
  Write("compressor", "rgb-1x1", CompressorInput(1, 1, 0, 1, 0, ramp));
  Write("compressor", "rgb-17x5-four-planes-pitch", CompressorInput(17, 5, 13, 5, 0, ramp));
  Write("compressor", "dxt1-64x1", CompressorInput(64, 1, 0, 0, 0, ramp));
  Write("compressor", "dxt1-2x8-four-planes", CompressorInput(2, 8, 3, 6, 0, ramp));
  Write("compressor", "rgb-one-colour", CompressorInput(33, 20, 0, 3, 0, {10, 20, 30}));
  Write("compressor", "dxt1-one-colour", CompressorInput(32, 32, 0, 2, 0, {255, 0, 0}));
  Write("compressor", "null-pixels", CompressorInput(8, 8, 0, 16, 0, ramp));
  Write("compressor", "two-planes", CompressorInput(8, 8, 0, 32, 2, ramp));
  Write("compressor", "level-function", CompressorInput(8, 8, 0, 64, 0, ramp));
  Write("compressor", "region", CompressorInput(8, 8, 0, 128, 0, ramp));
  Write("compressor", "arbitrary-settings", CompressorInput(8, 8, 0, 8, 0, ramp));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  outRoot = argv[1];
  TilingSeeds();
  JpegSeeds();
  ListSeeds();
  CompressorSeeds();
  return 0;
}
