/*
 * Decodes JPEG streams built in memory and compares the pixels byte for byte with a reference
 * decode, or with the decode of an equivalent stream, and the logged text with what is expected.
 * The fixture ties this together: Decode fills an image, Pixels copies its bytes out, and Logged
 * reads tm.log from a scratch directory while checking the in-memory log store against it. File
 * and store are shared by all decodes of a test, so they must be emptied together or compared by
 * what was added. The last test splits decoding into StartJpegImage and FinishJpegImage, so that
 * one thread can wait for rows that another produces.
 */
#include "container/jpeg_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "common/file_bytes.h"
#include "common/jpeg_fixture.h"
#include "common/scratch_dir.h"
#include "support/log.h"
#include "support/reserve.h"
#include "tests/container/jpeg_test_streams.h"

namespace {

// The in-memory store keeps line ends as NUL bytes.
std::string AsStored(std::string text) {
  std::replace(text.begin(), text.end(), '\n', '\0');
  return text;
}

// The header text has no line end, so whatever is logged next follows it directly: two decodes of
// a 130x70 picture give "(jpeg=130x70x3)(jpeg=130x70x3)".
std::string HeaderLine(int width, int height, int components) {
  return "(jpeg=" + std::to_string(width) + "x" + std::to_string(height) + "x" +
         std::to_string(components) + ")";
}

const std::string kEofWarning = "JPEG ERROR=Premature end of JPEG file\n";

// First byte of the entropy-coded data of the first scan.
size_t ScanDataStart(const Bytes& jpeg) {
  size_t sos = FindMarker(jpeg, 0xDA);
  // The two marker bytes are skipped, then the segment by its big-endian length, which counts its
  // own two bytes. A scan header for three components has length 12, so the data begin at sos +
  // 14. The stream must contain a scan, as the length is read without a check.
  return sos + 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
}

// A flat picture in a colour space libjpeg does not know: it keeps every component
// and converts nothing.
Bytes MakeUnknownColourJpeg(int width, int height, const Bytes& pixel) {
  return CompressToMemory([&](j_compress_ptr cinfo) {
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = static_cast<int>(pixel.size());
    cinfo->in_color_space = JCS_UNKNOWN;
    // The colour space has to be set before this call, which derives the stored colour space and
    // the component settings from it.
    jpeg_set_defaults(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    Bytes row;
    // One row of repeated pixels serves for every line, which makes the picture flat and keeps the
    // coding loss of each sample small.
    for (int x = 0; x < width; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    while (cinfo->next_scanline < cinfo->image_height) {
      JSAMPROW rowPointer = row.data();
      jpeg_write_scanlines(cinfo, &rowPointer, 1);
    }
    jpeg_finish_compress(cinfo);
  });
}

class JpegDecodeTest : public ::testing::Test {
 protected:
  // The log store outlives a single test, so its fill goes back to the start here; the new scratch
  // directory does the same for tm.log, and Logged relies on both.
  void SetUp() override { LogStoreSetFill(kLogStoreStart); }

  // The name is set before decoding because it is recorded with the reservation of the pixel
  // store. A wrong result does not stop the test here, and the returned copy still points to that
  // store, which this helper does not release.
  PhotoImage Decode(const Bytes& jpeg) {
    PhotoImage image{};
    strcpy(image.name, "photo_44decode.cpg");
    EXPECT_EQ(DecodeJpegImage(&image, jpeg.data(), jpeg.size()), 1);
    return image;
  }

  static Bytes Pixels(const PhotoImage& image) {
    // Rows follow each other without padding, three bytes to a pixel. Starting the product with a
    // size_t keeps it from being computed in int.
    return Bytes(image.pixels, image.pixels + size_t{3} * image.width * image.height);
  }

  // Everything this test logged, as tm.log holds it; the store must hold the same.
  std::string Logged() {
    std::string file = ReadFileText(dir_ / "tm.log");
    const char* store = reinterpret_cast<const char*>(LogStoreBytes());
    // Compares everything from the start of the store up to its fill, so it only holds when the
    // store and tm.log were last emptied at the same moment.
    EXPECT_EQ(std::string(store + kLogStoreStart, store + LogStoreFill()), AsStored(file));
    return file;
  }

  // Must be declared before cd_, whose initialiser uses the path. Members are destroyed in
  // reverse, so the change of directory ends before the directory object goes away.
  ScratchDir dir_;
  ChangeDir cd_{dir_.path()};
};

struct PictureCase {
  const char* name;
  JpegSpec shape;
};

class JpegPictureTest : public JpegDecodeTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(JpegPictureTest, GivesTheLibraryOutputAsRgbAndLogsTheHeader) {
  const JpegSpec& shape = GetParam().shape;
  const Bytes jpeg = MakeJpeg(shape);
  PhotoImage image = Decode(jpeg);

  int width = 0, height = 0;
  const Bytes expected = ReferenceDecode(jpeg, &width, &height);
  ASSERT_EQ(image.width, shape.width);
  ASSERT_EQ(image.height, shape.height);
  EXPECT_EQ(Pixels(image), expected);
  EXPECT_EQ(Logged(), HeaderLine(shape.width, shape.height, shape.components));

  const int64_t storeSize = int64_t{shape.width} * 3 * shape.height;
  bool recorded = false;
  // The slot is looked up by block address, and its size and name are checked only once it is
  // found. A store that came from elsewhere would match no slot and leave recorded false.
  for (int i = 0; i < kReservationSlots && !recorded; ++i) {
    ReservationSlotView slot = ReservationSlot(i);
    if (slot.block != image.pixels) continue;
    recorded = true;
    EXPECT_EQ(slot.size, storeSize);
    EXPECT_STREQ(slot.name, "photo_44decode.cpg");
  }
  EXPECT_TRUE(recorded) << "the pixel store was not reserved through the table";
}

PictureCase Picture(const char* name, const JpegSpec& shape) {
  return {name, shape};
}

// The sizes cover edges that do not fill a coding unit. With 4:2:0 subsampling a unit is 16x16
// pixels, so 17x9 needs two units across, the second holding a single picture column. The names
// become parts of test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Pictures, JpegPictureTest,
    ::testing::Values(
        Picture("Rgb512x256Subsampled", {.width = 512, .height = 256}),
        Picture("Rgb512x256Full", {.width = 512, .height = 256, .subsample420 = false}),
        Picture("Progressive", {.width = 96, .height = 80, .progressive = true}),
        Picture("ProgressiveOddFull",
                {.width = 37, .height = 23, .subsample420 = false, .progressive = true}),
        Picture("OnePixel", {.width = 1, .height = 1}),
        Picture("Odd17x9", {.width = 17, .height = 9}),
        Picture("Odd17x9Full", {.width = 17, .height = 9, .subsample420 = false}),
        Picture("Wide1000x3", {.width = 1000, .height = 3}),
        Picture("Tall3x300", {.width = 3, .height = 300}),
        Picture("Grey", {.width = 45, .height = 31, .components = 1}),
        Picture("GreyProgressive",
                {.width = 20, .height = 12, .components = 1, .progressive = true}),
        Picture("Cmyk", {.width = 41, .height = 19, .components = 4}),
        Picture("CmykOnePixel", {.width = 1, .height = 1, .components = 4})),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

TEST_F(JpegDecodeTest, FewerThanThreeComponentsGiveTheirFirstSampleFourTheirFirstThree) {
  JpegSpec grey;
  grey.components = 1;
  JpegSpec cmyk;
  cmyk.components = 4;
  for (JpegSpec* shape : {&grey, &cmyk}) {
    shape->width = 23;
    shape->height = 11;
    // The value depends on the component alone, so both pictures are flat; grey takes only the
    // first byte, CMYK all four.
    shape->sample = [](int, int, int c) -> uint8_t { return "\x4d\x64\xc8\xfa"[c]; };
  }
  const struct {
    Bytes jpeg;
    int components;
    uint8_t r, g, b;
  } cases[] = {
      {MakeJpeg(grey), 1, 77, 77, 77},
      {MakeUnknownColourJpeg(23, 11, {90, 200}), 2, 90, 90, 90},
      {MakeJpeg(cmyk), 4, 77, 100, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.components << " components");
    // Each case empties the store and removes the file, since Logged expects the text of this case
    // alone and the two to agree.
    LogStoreSetFill(kLogStoreStart);
    std::remove((dir_ / "tm.log").c_str());
    PhotoImage image = Decode(c.jpeg);
    ASSERT_EQ(image.width, 23);
    ASSERT_EQ(image.height, 11);
    const Bytes pixels = Pixels(image);
    for (size_t i = 0; i < pixels.size(); i += 3) {
      // The coding is lossy, so a sample may be off by one from the value put in; against the
      // reference decode below the match must be exact.
      ASSERT_NEAR(pixels[i], c.r, 1) << "pixel " << i / 3;
      ASSERT_NEAR(pixels[i + 1], c.g, 1) << "pixel " << i / 3;
      ASSERT_NEAR(pixels[i + 2], c.b, 1) << "pixel " << i / 3;
    }
    int width = 0, height = 0;
    EXPECT_EQ(pixels, ReferenceDecode(c.jpeg, &width, &height));
    EXPECT_EQ(Logged(), HeaderLine(23, 11, c.components));
  }
}

TEST_F(JpegDecodeTest, ZeroBytesAfterTheEndMarkerChangeNothing) {
  JpegSpec shape;
  shape.width = 130;
  shape.height = 70;
  const Bytes jpeg = MakeJpeg(shape);
  Bytes padded = jpeg;
  padded.resize(jpeg.size() + 8, 0);

  const Bytes plain = Pixels(Decode(jpeg));
  EXPECT_EQ(Pixels(Decode(padded)), plain);
  // Nothing is cleared between the two decodes, so both headers are there, and the padding must
  // not have added a warning.
  EXPECT_EQ(Logged(), HeaderLine(130, 70, 3) + HeaderLine(130, 70, 3));
}

TEST_F(JpegDecodeTest, DataCutShortDecodeToFullSizeWithOneWarning) {
  JpegSpec baseline;
  baseline.width = 300;
  baseline.height = 200;
  JpegSpec progressive = baseline;
  progressive.progressive = true;

  for (const JpegSpec& shape : {baseline, progressive}) {
    const Bytes jpeg = MakeJpeg(shape);
    const size_t scanStart = ScanDataStart(jpeg);
    // The cuts leave no scan data at all, 100 bytes of it, half the stream, everything but the end
    // marker, and everything plus the lone 0xFF of that marker.
    for (size_t cut :
         {scanStart, scanStart + 100, jpeg.size() / 2, jpeg.size() - 2, jpeg.size() - 1}) {
      SCOPED_TRACE(testing::Message() << "progressive " << shape.progressive << ", cut at " << cut
                                      << " of " << jpeg.size());
      const Bytes cutShort(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
      // The log grows over all cuts, so the store's fill and the file's text are noted first and
      // only the addition is compared.
      const uint32_t fillBefore = LogStoreFill();
      const std::string fileBefore = ReadFileText(dir_ / "tm.log");
      PhotoImage image = Decode(cutShort);
      EXPECT_EQ(image.width, 300);
      EXPECT_EQ(image.height, 200);
      int width = 0, height = 0;
      EXPECT_EQ(Pixels(image), ReferenceDecode(cutShort, &width, &height));

      const std::string expected = HeaderLine(300, 200, 3) + kEofWarning;
      EXPECT_EQ(ReadFileText(dir_ / "tm.log"), fileBefore + expected);
      const char* store = reinterpret_cast<const char*>(LogStoreBytes());
      EXPECT_EQ(std::string(store + fillBefore, store + LogStoreFill()), AsStored(expected));
    }
  }
}

TEST_F(JpegDecodeTest, SkipsMarkerDataLongerThanOneRefill) {
  JpegSpec shape;
  shape.width = 64;
  shape.height = 48;
  const Bytes jpeg = MakeJpeg(shape);
  // A comment segment of 20000 bytes right after the start marker: the library
  // passes over it with skip_input_data, across several 4096-byte refills.
  const size_t payload = 20000;
  // The segment length counts its own two bytes: 20002 is 0x4E22, stored as 0x4E, 0x22.
  Bytes withComment = {0xFF,
                       0xD8,
                       0xFF,
                       0xFE,
                       static_cast<uint8_t>((payload + 2) >> 8),
                       static_cast<uint8_t>((payload + 2) & 0xFF)};
  // The pattern runs through all byte values, 0xFF included (i = 8 gives 255), so the payload also
  // holds bytes that could begin a marker if it were scanned instead of skipped by length.
  for (size_t i = 0; i < payload; ++i) withComment.push_back(static_cast<uint8_t>(i * 31 + 7));
  // The stream's own start marker is left out, as the two bytes at the front already supply it.
  withComment.insert(withComment.end(), jpeg.begin() + 2, jpeg.end());

  int width = 0, height = 0;
  EXPECT_EQ(Pixels(Decode(withComment)), ReferenceDecode(jpeg, &width, &height));
  EXPECT_EQ(Logged(), HeaderLine(64, 48, 3));
}

TEST_F(JpegDecodeTest, CorruptScanDataDecodesOnWithTheFirstWarningOnly) {
  JpegSpec shape;
  shape.width = 200;
  shape.height = 120;
  Bytes jpeg = MakeJpeg(shape);
  // A restart marker where none belongs, and garbage after it.
  const size_t at = ScanDataStart(jpeg) + 500;
  jpeg[at] = 0xFF;
  jpeg[at + 1] = 0xD3;
  for (size_t i = at + 2; i < at + 40; ++i) jpeg[i] = static_cast<uint8_t>(i * 57);

  PhotoImage image = Decode(jpeg);
  EXPECT_EQ(image.width, 200);
  EXPECT_EQ(image.height, 120);
  int width = 0, height = 0;
  EXPECT_EQ(Pixels(image), ReferenceDecode(jpeg, &width, &height));

  const std::string logged = Logged();
  const std::string header = HeaderLine(200, 120, 3);
  ASSERT_EQ(logged.rfind(header, 0), 0u) << logged;
  const std::string warnings = logged.substr(header.size());
  EXPECT_EQ(warnings.rfind("JPEG ERROR=Corrupt JPEG data", 0), 0u) << warnings;
  // The header has no line end, so one '\n' means exactly one message.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  EXPECT_EQ(warnings.back(), '\n');
}

TEST_F(JpegDecodeTest, DecodingAgainIntoTheSameImageReplacesItsStore) {
  JpegSpec first;
  first.width = 40;
  first.height = 30;
  JpegSpec second = first;
  second.width = 50;
  second.components = 1;

  PhotoImage image{};
  strcpy(image.name, "again");
  const Bytes firstJpeg = MakeJpeg(first);
  ASSERT_EQ(DecodeJpegImage(&image, firstJpeg.data(), firstJpeg.size()), 1);
  // The count is taken while the first store is live; if it is the same after the second decode,
  // the old store was given back. The second picture needs a larger one, 50 x 30 x 3 = 4500 bytes
  // after 3600, as grey is also stored as RGB.
  const int32_t live = LiveReservations();
  const Bytes secondJpeg = MakeJpeg(second);
  ASSERT_EQ(DecodeJpegImage(&image, secondJpeg.data(), secondJpeg.size()), 1);

  EXPECT_EQ(LiveReservations(), live);
  EXPECT_EQ(image.width, 50);
  int width = 0, height = 0;
  EXPECT_EQ(Pixels(image), ReferenceDecode(secondJpeg, &width, &height));
  EXPECT_EQ(Logged(), HeaderLine(40, 30, 3) + HeaderLine(50, 30, 1));
}

// A decoder held back (support/reserve.h) right after the rows a reader waits
// for still wakes that reader, whatever row the hold falls on; let go, it
// decodes the rest as the library does.
TEST_F(JpegDecodeTest, ReaderOfTheRowsBeforeAHoldIsWoken) {
  JpegSpec shape;
  shape.width = 40;
  shape.height = 200;
  const Bytes jpeg = MakeJpeg(shape);
  int width = 0, height = 0;
  const Bytes reference = ReferenceDecode(jpeg, &width, &height);
  PhotoImage image{};
  strcpy(image.name, "photo_44held.cpg");
  for (const int32_t held : {1, 17, 100, 199}) {
    SCOPED_TRACE(held);
    StartJpegImage(&image, jpeg.data(), jpeg.size());
    // The limit is in bytes of the pixel store: 17 rows of 40 pixels are 2040 bytes. It is set
    // before the decoder thread starts, so no row can slip past it.
    HoldFillingBelow(static_cast<size_t>(held) * 3 * shape.width);
    // The reader waits before the first row comes.
    auto reader = std::async(std::launch::async, [held] { WaitForJpegRows(held); });
    // Gives the reader time to begin waiting. A slow start does not fail the test, it only makes
    // that round less telling.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread decoder(FinishJpegImage, &image);
    // The time limit turns a missed wake-up into a failed check instead of a test that hangs.
    EXPECT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The hold has to end before the join, or the decoder would never finish. Joining inside the
    // loop also matters because the next round reuses the image.
    EndFillingHold();
    reader.wait();
    decoder.join();
    EXPECT_TRUE(Pixels(image) == reference);
  }
}

}  // namespace
