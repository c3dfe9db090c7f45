// Pictures no camera writes, tiled end to end: cut short, damaged at random,
// claiming a huge size, progressive with thousands of scans, in other colour
// layouts, or packed under another key. Every run ends by itself, with an exit
// code and a last line the program defines.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "e2e/hostile_outcome.h"
#include "e2e/tiling_fixture.h"
#include "tests/container/jpeg_test_streams.h"

namespace {

constexpr char kContainer[] = "photo_22x.cpg";

RunResult TileContainerBytes(const ScratchDir& dir, const Bytes& container,
                             RunOptions options = {}) {
  WriteFileBytes(dir / kContainer, container);
  return RunPictiler(dir.path(), {}, options);
}

struct Segment {
  uint8_t marker;
  size_t begin, end;  // a scan's segment runs on through its entropy-coded data
};

std::vector<Segment> JpegSegments(const Bytes& jpeg) {
  std::vector<Segment> segments;
  size_t at = 2;
  while (at + 3 < jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xD9) break;
    size_t end = at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    if (marker == 0xDA) {
      while (end + 1 < jpeg.size() &&
             !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0))
        end++;
    }
    segments.push_back({marker, at, end});
    at = end;
  }
  return segments;
}

size_t ScanHeaderEnd(const Bytes& jpeg) {
  const size_t sos = FindMarker(jpeg, 0xDA);
  return sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
}

TEST(HostilePictures, CutShortAtManyOffsets) {
  const Bytes jpeg = SmallJpeg(48, 32);
  const size_t sos = FindMarker(jpeg, 0xDA), scanData = ScanHeaderEnd(jpeg);
  std::vector<size_t> offsets = {1,
                                 2,
                                 3,
                                 4,
                                 sos,
                                 sos + 1,
                                 scanData - 1,
                                 scanData,
                                 scanData + 1,
                                 jpeg.size() - 2,
                                 jpeg.size() - 1};
  for (size_t at = 5; at < jpeg.size(); at += jpeg.size() / 40) offsets.push_back(at);
  for (size_t offset : offsets) {
    SCOPED_TRACE("cut at " + std::to_string(offset) + " of " + std::to_string(jpeg.size()));
    ScratchDir dir;
    const RunResult result =
        TileContainerBytes(dir, Packed(Bytes(jpeg.begin(), jpeg.begin() + offset)));
    ExpectDefinedEnding(result, kContainer);
    // Before the first scan there is no picture; within the scan data, the
    // decoder supplies the end and the picture is tiled whole.
    if (offset < sos) {
      EXPECT_EQ(result.exitCode, 1);
    }
    if (offset >= scanData) {
      EXPECT_EQ(result.exitCode, 0) << result.out;
      EXPECT_EQ(TileFilesIn(dir).size(), 8u);
    }
  }
}

TEST(HostilePictures, RandomByteChanges) {
  const Bytes jpeg = SmallJpeg(48, 32);
  std::mt19937 random(20240611);
  for (int variant = 0; variant < 60; variant++) {
    Bytes changed = jpeg;
    const int changes = 1 + static_cast<int>(random() % 8);
    std::string what;
    for (int i = 0; i < changes; i++) {
      const size_t at = random() % changed.size();
      changed[at] ^= static_cast<uint8_t>(1 + random() % 255);
      what += std::to_string(at) + " ";
    }
    SCOPED_TRACE("bytes changed at " + what);
    ScratchDir dir;
    ExpectDefinedEnding(TileContainerBytes(dir, Packed(changed)), kContainer);
  }
}

// A frame header of a small picture rewritten to claim another size; the scan
// data stay those of the small picture.
Bytes WithClaimedSize(Bytes jpeg, int width, int height) {
  size_t sof = FindMarker(jpeg, 0xC0);
  if (sof == jpeg.size()) sof = FindMarker(jpeg, 0xC2);
  jpeg[sof + 5] = static_cast<uint8_t>(height >> 8);
  jpeg[sof + 6] = static_cast<uint8_t>(height);
  jpeg[sof + 7] = static_cast<uint8_t>(width >> 8);
  jpeg[sof + 8] = static_cast<uint8_t>(width);
  return jpeg;
}

TEST(HostilePictures, HugeClaimedSizeUnderAnAddressSpaceLimit) {
#ifdef PICTILER_SANITIZE
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address space limit";
#endif
  JpegSpec progressive;
  progressive.width = 48;
  progressive.height = 32;
  progressive.progressive = true;
  struct Case {
    const char* what;
    Bytes jpeg;
  } cases[] = {
      {"baseline colour", WithClaimedSize(SmallJpeg(48, 32), 65500, 65500)},
      {"baseline grey", WithClaimedSize(SmallJpeg(48, 32, 1), 65500, 65500)},
      {"progressive", WithClaimedSize(MakeJpeg(progressive), 65500, 65500)},
      {"wide", WithClaimedSize(SmallJpeg(48, 32), 65500, 4)},
      {"tall", WithClaimedSize(SmallJpeg(48, 32), 4, 65500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    RunOptions options;
    options.addressSpaceLimit = 4L << 30;
    options.timeoutSeconds = 120;
    const RunResult result = TileContainerBytes(dir, Packed(c.jpeg), options);
    ExpectDefinedEnding(result, kContainer);
    if (std::string(c.what).rfind("baseline", 0) == 0) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_TRUE(result.out.ends_with("ERROR: not enough memory for a 65500x65500 picture\n"))
          << result.out;
    }
  }
}

// A progressive picture of one flat grey with its first AC scan repeated: each
// copy is a few bytes, and each makes the decoder visit every block again.
Bytes WithRepeatedScan(const Bytes& jpeg, int copies) {
  const std::vector<Segment> segments = JpegSegments(jpeg);
  int scans = 0;
  size_t begin = 0, end = 0;
  for (size_t i = 0; i < segments.size(); i++) {
    if (segments[i].marker != 0xDA || ++scans != 2) continue;
    begin = i > 0 && segments[i - 1].marker == 0xC4 ? segments[i - 1].begin : segments[i].begin;
    end = segments[i].end;
  }
  EXPECT_GT(end, begin);
  const size_t eoi = segments.back().end;
  Bytes out(jpeg.begin(), jpeg.begin() + eoi);
  for (int i = 0; i < copies; i++) out.insert(out.end(), jpeg.begin() + begin, jpeg.begin() + end);
  out.insert(out.end(), jpeg.begin() + eoi, jpeg.end());
  return out;
}

TEST(HostilePictures, ThousandsOfProgressiveScans) {
  JpegSpec shape;
  shape.width = 256;
  shape.height = 256;
  shape.components = 1;
  shape.progressive = true;
  shape.sample = [](int, int, int) { return uint8_t{128}; };
  RunOptions options;
  options.timeoutSeconds = 120;
  // Past 256 scans the picture is refused as a fatal decoding error; a picture
  // with many scans below the bound is still tiled.
  struct Case {
    int copies;
    int exitCode;
  } cases[] = {{3000, 1}, {300, 1}, {200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copies);
    ScratchDir dir;
    const RunResult result =
        TileContainerBytes(dir, Packed(WithRepeatedScan(MakeJpeg(shape), c.copies)), options);
    ExpectDefinedEnding(result, kContainer);
    EXPECT_EQ(result.exitCode, c.exitCode);
    const std::string log = ReadFileText(dir / "tm.log");
    EXPECT_EQ(
        log.find("JPEG ERROR=Too many scans in JPEG file (more than 256)\n") != std::string::npos,
        c.exitCode == 1)
        << log;
  }
}

// CMYK gives its first three samples, grey its one sample three times, and a
// two-component picture its first sample three times: all are tiled.
TEST(HostilePictures, OtherColourLayoutsAreTiled) {
  JpegSpec cmyk;
  cmyk.width = 48;
  cmyk.height = 48;
  cmyk.components = 4;
  const Bytes twoComponents = CompressToMemory([](j_compress_ptr c) {
    c->image_width = 32;
    c->image_height = 32;
    c->input_components = 2;
    c->in_color_space = JCS_UNKNOWN;
    jpeg_set_defaults(c);
    jpeg_start_compress(c, TRUE);
    std::vector<uint8_t> row(64);
    while (c->next_scanline < c->image_height) {
      for (size_t i = 0; i < row.size(); i++)
        row[i] = static_cast<uint8_t>(i * 4 + c->next_scanline);
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(c, rows, 1);
    }
    jpeg_finish_compress(c);
  });
  struct Case {
    const char* what;
    Bytes jpeg;
    int columns, rows;
    bool contentChecked;  // the colour-order check needs red and blue to differ
  } cases[] = {{"cmyk", MakeJpeg(cmyk), 3, 3, true},
               {"grey", SmallJpeg(32, 32, 1), 4, 2, false},
               {"two components", twoComponents, 4, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    TestPicture picture;
    picture.jpeg = c.jpeg;
    picture.rgb = ReferenceDecode(c.jpeg, &picture.width, &picture.height);
    const std::string name =
        "photo_" + std::to_string(c.columns) + std::to_string(c.rows) + "p.cpg";
    WriteFileBytes(dir / name, Packed(c.jpeg));
    const RunResult result = RunPictiler(dir.path());
    const TilingModel model = ModelTiling(picture.width, picture.height, c.columns, c.rows, "p");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, TilingPreamble(name, static_cast<int64_t>(Packed(c.jpeg).size()),
                                         c.columns, c.rows, "p", picture.width, picture.height) +
                              model.lines + "done\n");
    if (c.contentChecked)
      ExpectTileFiles(dir, picture, model);
    else
      EXPECT_EQ(TileFilesIn(dir).size(), model.files.size());
  }
}

// Bytes that do not decipher to a JPEG stop the run in the decoder, which names
// the reason in tm.log.
TEST(HostilePictures, ContainersThatDoNotDecipherToAJpeg) {
  const Bytes jpeg = SmallJpeg(48, 32);
  Bytes flipped = Packed(jpeg);
  flipped[3] ^= 0x40;
  Bytes random(4000);
  std::mt19937 bytes(7);
  for (uint8_t& b : random) b = static_cast<uint8_t>(bytes());
  struct Case {
    const char* what;
    Bytes container;
  } cases[] = {{"another key", EncipheredUnder("PHOTOKEY", jpeg)},
               {"a changed first block", flipped},
               {"a plain JPEG", jpeg},
               {"random bytes", random}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const RunResult result = TileContainerBytes(dir, c.container);
    ExpectDefinedEnding(result, kContainer);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(ReadFileText(dir / "tm.log").find("JPEG ERROR=Not a JPEG file: starts with 0x"),
              std::string::npos);
    EXPECT_TRUE(TileFilesIn(dir).empty());
  }
}

TEST(HostilePictures, ContainerOfAnOddLength) {
  const Bytes container = Packed(SmallJpeg(48, 32));
  for (size_t cut : {1, 3, 7, 9}) {
    SCOPED_TRACE(cut);
    ScratchDir dir;
    ExpectDefinedEnding(TileContainerBytes(dir, Bytes(container.begin(), container.end() - cut)),
                        kContainer);
  }
}

}  // namespace
