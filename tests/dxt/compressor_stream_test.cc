/*
 * Checks the stream that CompressTextureFrom hands its sink: the number and length of the pieces,
 * the header's fields, the bytes of the levels, and the return code of calls it turns down. Most
 * tests make a picture, take settings from TilerSettings, run Compress and inspect the recorded
 * pieces: the magic first, the 124-byte header second, then one piece per level from the largest
 * down. Levels strips the first two. The refusal tests call CompressTextureFrom themselves,
 * because Compress derives pitch, planes and sides from its picture and leaves the optional
 * arguments null.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/dxt/compressor_stream_recorder.h"

namespace {

std::vector<int64_t> PieceSizes(const Compressed& c) {
  std::vector<int64_t> sizes;
  for (const auto& piece : c.pieces) sizes.push_back(static_cast<int64_t>(piece.size()));
  return sizes;
}

// Reads little-endian: the bytes 44 58 54 31 give 0x31545844. Bytes promote to int, so the top one
// is cast first; shifting a value of 128 or more by 24 in an int would reach the sign bit. The
// length is not checked, so offset + 3 must lie inside the piece.
uint32_t Read32(const std::vector<uint8_t>& bytes, size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

TEST(CompressorStream, PieceSizesFollowTheChain) {
  struct Case {
    int32_t width, height, format;
    std::vector<int64_t> sizes;
  };
  // Format 0 takes 8 bytes per 4 x 4 block, with block counts rounded up: 256 x 64 is 64 * 16 * 8
  // = 8192, its 8 x 2 level is two blocks or 16, and a 1 x 1 level still costs a whole block.
  // Format 8 takes 3 bytes per pixel with unpadded rows: 300 halves to 150, 75, then 38, so that
  // level is 38 * 38 * 3 = 4332.
  const Case cases[] = {
      {256, 256, 0, {4, 124, 32768, 8192, 2048, 512, 128, 32, 8, 8, 8}},
      {256, 256, 8, {4, 124, 196608, 49152, 12288, 3072, 768, 192, 48, 12, 3}},
      {256, 64, 8, {4, 124, 49152, 12288, 3072, 768, 192, 48, 12, 6, 3}},
      {256, 64, 0, {4, 124, 8192, 2048, 512, 128, 32, 16, 8, 8, 8}},
      {300, 300, 8, {4, 124, 270000, 67500, 16875, 4332, 1083, 300, 75, 27, 12, 3}},
      {1, 1, 0, {4, 124, 8}},
      {1, 1, 8, {4, 124, 3}},
      {1, 8, 0, {4, 124, 16, 8, 8, 8}},
  };
  for (const Case& c : cases) {
    const Compressed out =
        Compress(MakeTestImage(c.width, c.height, 1), TilerSettings(c.format, c.format == 0));
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(PieceSizes(out), c.sizes) << c.width << "x" << c.height << " format " << c.format;
    ASSERT_FALSE(out.pieces.empty());
    EXPECT_EQ(std::string(out.pieces[0].begin(), out.pieces[0].end()), "DDS ");
  }
}

TEST(CompressorStream, DdsHeaderDescribesTheTexture) {
  const Compressed dxt = Compress(MakeTestImage(256, 64, 2), TilerSettings(0, 1));
  const Compressed rgb = Compress(MakeTestImage(300, 20, 2), TilerSettings(8, 0));
  // Two pieces precede the levels, of which 256 x 64 has 9 and 300 x 20 has 10. Asserting here
  // keeps pieces[1] below from being indexed on a short stream.
  ASSERT_EQ(dxt.pieces.size(), 11u);
  ASSERT_EQ(rgb.pieces.size(), 12u);
  struct Field {
    size_t offset;
    uint32_t dxt, rgb;
  };
  // Offsets count from the start of the header piece, after the magic. The two flag words share
  // 0x21007; DXT1 adds 0x80000 and RGB adds 0x8, which decides how the field at 16 is read: 64 *
  // 16 blocks * 8 = 8192 bytes for the level, or 300 * 3 = 900 for a row.
  const Field fields[] = {
      {0, 124, 124},              // size
      {4, 0xA1007, 0x2100F},      // caps, height, width, pixel format, mip count + size/pitch
      {8, 64, 20},                // height
      {12, 256, 300},             // width
      {16, 8192, 900},            // level-0 bytes, or row bytes
      {20, 0, 0},                 // depth
      {24, 9, 10},                // mip levels
      {72, 32, 32},               // pixel format size
      {76, 0x4, 0x40},            // FOURCC, or RGB
      {80, 0x31545844, 0},        // "DXT1"
      {84, 0, 24},                // bits per pixel
      {88, 0, 0xFF0000},          // red: working byte 2
      {92, 0, 0x00FF00},          // green: working byte 1
      {96, 0, 0x0000FF},          // blue: working byte 0
      {100, 0, 0},                // no alpha
      {104, 0x401008, 0x401008},  // texture, mipmap, complex
      {108, 0, 0},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(Read32(dxt.pieces[1], f.offset), f.dxt) << "DXT1 header at " << f.offset;
    EXPECT_EQ(Read32(rgb.pieces[1], f.offset), f.rgb) << "RGB header at " << f.offset;
  }
}

// With the swap off and a plain format, level 0 must be the input rows joined without their
// padding: 11 rows of 37 * 3 = 111 bytes. A compressor that stepped by row length instead of pitch
// would pass with padding 0 and fail with 1 and 13.
TEST(CompressorStream, LevelZeroIsTheInputWhateverThePitch) {
  for (const int32_t padding : {0, 1, 13}) {
    const TestImage image = MakeTestImage(37, 11, 4, 3, padding);
    const Compressed out = Compress(image, TilerSettings(8, 0));
    // Has to stop the test: a refused call leaves no pieces, and Levels would then return an empty
    // vector for the [0] below.
    ASSERT_EQ(out.result, 0);
    std::vector<uint8_t> expected;
    for (int32_t y = 0; y < image.height; ++y) {
      expected.insert(expected.end(), image.Pixel(0, y), image.Pixel(0, y) + 3 * image.width);
    }
    EXPECT_EQ(Levels(out)[0], expected) << "padding " << padding;
  }
}

// A picture of one colour stays that colour under any weighted average, so each level can be
// compared with three constants and no reference filter is needed.
TEST(CompressorStream, WorkingBytesOnEveryLevel) {
  struct Case {
    int32_t planes;
    uint8_t swap;
    uint8_t want[3];
  };
  // Input pixel (10, 20, 30), with alpha 40 when planes is 4.
  for (const Case c : {Case{3, 0, {10, 20, 30}}, Case{3, 1, {30, 20, 10}}, Case{4, 0, {10, 20, 30}},
                       Case{4, 1, {30, 20, 10}}}) {
    // Two spare bytes end each row (pitch 17 or 22) and keep the value 99, so a filter that strays
    // into the padding pulls a level away from the expected colour.
    TestImage image{5, 3, 5 * c.planes + 2, c.planes, {}};
    image.bytes.assign(static_cast<size_t>(image.pitch) * 3, 99);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 5; ++x) {
        const uint8_t px[4] = {10, 20, 30, 40};
        memcpy(image.Pixel(x, y), px, c.planes);
      }
    }
    const Compressed out = Compress(image, TilerSettings(8, c.swap));
    ASSERT_EQ(out.result, 0);
    for (const auto& level : Levels(out)) {
      for (size_t i = 0; i < level.size(); ++i) {
        ASSERT_EQ(level[i], c.want[i % 3]) << "planes " << c.planes << " swap " << int{c.swap};
      }
    }
  }
}

TEST(CompressorStream, LevelsAreTheReducedWorkingPicture) {
  // With the swap, every level is the reduction of the swapped picture.
  const TestImage image = MakeTestImage(45, 17, 8, 4, 3);
  // The copy keeps pitch and padding. Swapping its bytes 0 and 2 beforehand lets the reference,
  // which is given no swap flag, stand for what the compressor does with the flag set.
  TestImage swapped = image;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x)
      std::swap(swapped.Pixel(x, y)[0], swapped.Pixel(x, y)[2]);
  }
  const Compressed out = Compress(image, TilerSettings(8, 1));
  ASSERT_EQ(out.result, 0);
  const std::vector<std::vector<uint8_t>> levels = Levels(out);
  ASSERT_EQ(levels.size(), 7u);
  int32_t w = 45, h = 17;
  // Level 0 is left out, as it is not a reduction. The sides round up at each step and stay at 1
  // once there: 45 x 17, 23 x 9, 12 x 5, 6 x 3, 3 x 2, 2 x 1, 1 x 1, hence the 7 levels.
  for (size_t i = 1; i < levels.size(); ++i) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    const std::vector<uint8_t> reference = ReferenceLevel(swapped, w, h);
    ASSERT_EQ(levels[i].size(), reference.size());
    for (size_t k = 0; k < reference.size(); ++k) {
      ASSERT_LE(std::abs(int{levels[i][k]} - int{reference[k]}), 1) << "level " << i;
    }
  }
}

// One way to spoil an otherwise accepted call: edit changes the settings after TilerSettings has
// filled them, and the defaults (256 x 256, format 0) let an entry name just what differs.
struct Refusal {
  const char* what;
  int32_t expected;
  std::function<void(CompressorSettings&)> edit;
  int32_t width = 256;
  int32_t height = 256;
  int32_t format = 0;
};

TEST(CompressorStream, RefusalsDeliverNothing) {
  // The size rule gives -3 and comes before the -4 checks, so an entry meant for -4 needs sides
  // that pass it. For a cube map the width is divided by 6 first: 600 / 6 = 100 fails with -3,
  // while 1536 / 6 = 256 passes and gets -4. Format 8 has no power-of-two rule, so its bad sides
  // give -4.
  const Refusal refusals[] = {
      {"sides not powers of two", -3, [](CompressorSettings&) {}, 300, 300},
      {"height not a power of two", -3, [](CompressorSettings&) {}, 256, 96},
      {"zero width with DXT1", -3, [](CompressorSettings&) {}, 0, 256},
      {"negative side with DXT1", -3, [](CompressorSettings&) {}, -256, 256},
      {"DXT5 of 300", -3, [](CompressorSettings& s) { s.texture_format = 3; }, 300, 256},
      {"cube map width / 6 tested", -3, [](CompressorSettings& s) { s.texturemap_type = 1; }, 600,
       256},
      {"cube map", -4, [](CompressorSettings& s) { s.texturemap_type = 1; }, 1536, 256},
      {"volume texture", -4, [](CompressorSettings& s) { s.texturemap_type = 2; }},
      {"rescaling skips the size rule", -4, [](CompressorSettings& s) { s.rescale_type = 1; }, 300,
       300},
      {"levels side by side", -4, [](CompressorSettings& s) { s.mip_map_type = 31; }},
      {"level 0 only", -4, [](CompressorSettings& s) { s.mip_map_type = 32; }},
      {"fewer levels", -4, [](CompressorSettings& s) { s.specified_mip_maps = 3; }},
      {"box filter", -4, [](CompressorSettings& s) { s.mip_filter_type = 1; }},
      {"normal map", -4, [](CompressorSettings& s) { s.b_normalmaptype = 1; }},
      {"border", -4, [](CompressorSettings& s) { s.b_border = 1; }},
      {"colour fade", -4, [](CompressorSettings& s) { s.b_fade_color = 1; }},
      {"dither", -4, [](CompressorSettings& s) { s.b_dither_color = 1; }},
      {"dither level 0", -4, [](CompressorSettings& s) { s.b_dither_mip0 = 1; }},
      {"four colours only", -4, [](CompressorSettings& s) { s.b_four_color_only = 1; }},
      {"sharpening", -4, [](CompressorSettings& s) { s.sharpen_method = 1; }},
      {"error diffusion", -4, [](CompressorSettings& s) { s.b_error_diffusion = 1; }},
      {"filter override", -4, [](CompressorSettings& s) { s.override_filter_width = 1; }},
      {"DXT1 with alpha", -4, [](CompressorSettings& s) { s.texture_format = 1; }},
      {"32-bit pixels", -4, [](CompressorSettings& s) { s.texture_format = 16; }},
      {"swap flag 2", -4, [](CompressorSettings& s) { s.b_swap_rgb = 2; }},
      {"zero width plain", -4, [](CompressorSettings&) {}, 0, 256, 8},
      {"zero height plain", -4, [](CompressorSettings&) {}, 256, 0, 8},
      {"side above 65535", -4, [](CompressorSettings&) {}, 65536, 1, 8},
  };
  // Holds 2 x 2 pixels although the calls claim far larger sides, so each entry must be refused
  // before a pixel is read. An entry that the compressor accepts would read past this buffer.
  const TestImage image = MakeTestImage(2, 2, 1);
  for (const Refusal& r : refusals) {
    CompressorSettings settings = TilerSettings(r.format, 1);
    r.edit(settings);
    StreamRecorder recorder;
    // Wide enough for the claimed row and positive even for a width of 0 or -256 (both give 3), so
    // that the pitch is not a second reason to refuse.
    const int32_t pitch = std::max(r.width, 1) * 3;
    EXPECT_EQ(CompressTextureFrom(image.bytes.data(), r.width, r.height, pitch, &settings, 3,
                                  nullptr, nullptr, RecorderSink(&recorder), 0),
              r.expected)
        << r.what;
    EXPECT_TRUE(recorder.pieces.empty()) << r.what;
  }
}

// Several cases carry two faults at once, and the code returned shows which check runs first:
// pixels (-1), planes (-2), the size rule (-3), then the remaining arguments (-4). Planes 2 with
// width 300 gives -2, for example, and width 12 with a level function gives -3.
TEST(CompressorStream, RefusedArgumentsInOrder) {
  const TestImage image = MakeTestImage(16, 16, 1);
  const CompressorSettings settings = TilerSettings(0, 1);
  StreamRecorder recorder;
  const CompressorSink sink = RecorderSink(&recorder);
  // Only its address matters: it serves as a region that is not null.
  const int32_t level_function_marker = 0;
  auto level_function = [](int64_t, const void*, int32_t, void*) -> int32_t { return 0; };
  struct Case {
    const char* what;
    int32_t expected;
    const uint8_t* pixels;
    int32_t width, pitch, planes;
    const CompressorSettings* settings;
    CompressorLevelFunction function;
    const void* region;
    CompressorSink sink;
  };
  const uint8_t* px = image.bytes.data();
  const Case cases[] = {
      {"null pixels before planes", -1, nullptr, 16, 48, 2, &settings, nullptr, nullptr, sink},
      {"planes 2 before the size rule", -2, px, 300, 900, 2, &settings, nullptr, nullptr, sink},
      {"planes 5", -2, px, 16, 80, 5, &settings, nullptr, nullptr, sink},
      {"null settings", -4, px, 16, 48, 3, nullptr, nullptr, nullptr, sink},
      {"size rule before unknown arguments", -3, px, 12, 36, 3, &settings, level_function, nullptr,
       sink},
      {"level function", -4, px, 16, 48, 3, &settings, level_function, nullptr, sink},
      {"region", -4, px, 16, 48, 3, &settings, nullptr, &level_function_marker, sink},
      {"pitch below the row", -4, px, 16, 47, 3, &settings, nullptr, nullptr, sink},
      {"pitch below a four-byte row", -4, px, 16, 48, 4, &settings, nullptr, nullptr, sink},
      {"size rule before a sink without a function",
       -3,
       px,
       12,
       36,
       3,
       &settings,
       nullptr,
       nullptr,
       {nullptr, &recorder}},
      {"sink without a function",
       -4,
       px,
       16,
       48,
       3,
       &settings,
       nullptr,
       nullptr,
       {nullptr, &recorder}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompressTextureFrom(c.pixels, c.width, 16, c.pitch, c.settings, c.planes, c.function,
                                  c.region, c.sink, 0),
              c.expected)
        << c.what;
  }
  // One recorder serves all the cases, so this single check covers every call above.
  EXPECT_TRUE(recorder.pieces.empty());
}

// Values that cannot change this component's output are taken as given.
TEST(CompressorStream, HarmlessSettingsAreAccepted) {
  const TestImage image = MakeTestImage(32, 16, 3);
  // Each edit touches one setting on top of the accepted ones, and the whole stream must equal the
  // unedited one. The last replaces the noise that TilerSettings puts in custom_filter with zeros,
  // which shows that the table's content has no effect. The 32 x 16 picture satisfies the size
  // rule, so both formats can share it.
  const std::vector<std::function<void(CompressorSettings&)>> edits = {
      [](CompressorSettings& s) { s.b_binary_alpha = 1; },
      [](CompressorSettings& s) { s.b_alpha_border = 1; },
      [](CompressorSettings& s) { s.b_fade_alpha = 1; },
      [](CompressorSettings& s) { s.b_grey_scale = 1; },
      [](CompressorSettings& s) { s.b_quick_compress = 1; },
      [](CompressorSettings& s) { s.filter_gamma = 1.0f; },
      [](CompressorSettings& s) { s.filter_width = 3.0f; },
      [](CompressorSettings& s) { s.rescale_x = 0.5f; },
      [](CompressorSettings& s) { memset(s.custom_filter, 0, sizeof s.custom_filter); },
  };
  for (const int32_t format : {0, 8}) {
    const Compressed plain = Compress(image, TilerSettings(format, 1));
    for (size_t i = 0; i < edits.size(); ++i) {
      CompressorSettings settings = TilerSettings(format, 1);
      edits[i](settings);
      const Compressed edited = Compress(image, settings);
      EXPECT_EQ(edited.result, 0) << "edit " << i;
      EXPECT_EQ(edited.pieces, plain.pieces) << "edit " << i << " format " << format;
    }
  }
}

// Uses EXPECT throughout, since an ASSERT would return early and skip the last line, leaving four
// threads set for later tests.
TEST(CompressorStream, OnlyReadsAndDeliversInsideTheCall) {
  SetCompressorThreads(4);
  const TestImage image = MakeTestImage(256, 128, 6, 3, 9);
  for (const int32_t format : {0, 8}) {
    CompressorSettings settings = TilerSettings(format, 1);
    const std::vector<uint8_t> pixels_before = image.bytes;
    StreamRecorder recorder;
    recorder.caller = std::this_thread::get_id();
    recorder.answer = -1;  // the compressor ignores what the sink says
    // Compared by memcmp after the call, so a write to the pad fields or the unset tables shows as
    // well.
    const CompressorSettings before = settings;
    // The recorder counts a piece as stray while this is false or when it arrives on another
    // thread, so the flag brackets the call exactly.
    recorder.in_call = true;
    EXPECT_EQ(CompressTextureFrom(image.bytes.data(), 256, 128, image.pitch, &settings, 3, nullptr,
                                  nullptr, RecorderSink(&recorder), 0),
              0);
    recorder.in_call = false;
    EXPECT_EQ(recorder.pieces.size(), 11u);
    EXPECT_EQ(memcmp(&settings, &before, sizeof settings), 0);
    EXPECT_EQ(image.bytes, pixels_before);
    // Another call, so that a piece still on its way from the first would show.
    Compress(image, TilerSettings(format, 0));
    EXPECT_EQ(recorder.stray_pieces.load(), 0);
    EXPECT_EQ(recorder.pieces.size(), 11u);
  }
  SetCompressorThreads(0);
}

}  // namespace
