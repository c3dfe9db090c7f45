// DecodeJpegImage from memory, compared byte for byte with libjpeg's own decoding
// of the same data: both must fail, or both must give the same picture.
#include <cstring>
#include <string>
#include <vector>

#include "container/jpeg_decode.h"
#include "fuzz/entries/fuzz_entries.h"
#include "fuzz/entries/fuzz_support.h"
#include "fuzz/entries/jpeg_probe.h"

namespace {

constexpr int64_t kLargestPicture = 1 << 20;

struct Decoding {
  PhotoImage image;
  const uint8_t* data;
  size_t size;
};

void DecodeBody(void* argument) {
  auto* decoding = static_cast<Decoding*>(argument);
  DecodeJpegImage(&decoding->image, decoding->data, decoding->size);
}

}  // namespace

int FuzzJpegDecodeOne(const uint8_t* data, size_t size) {
  const JpegProbe probe = ProbeJpegHeader(data, size);
  // JPEG sides reach 65535, so the product needs 64 bits. An input whose header cannot be read
  // goes on, since both decoders must then fail.
  if (probe.headerRead && int64_t{probe.width} * probe.height > kLargestPicture) return 0;

  EnterCleanScratch();
  CaptureStdout();
  Decoding decoding;
  memset(&decoding.image, 0, sizeof decoding.image);
  strcpy(decoding.image.name, "photo_44fuzz.cpg");
  decoding.data = data;
  decoding.size = size;
  const int fatal = RunCatchingFatalExit(DecodeBody, &decoding);
  const std::string out = CapturedStdout();

  std::vector<uint8_t> reference;
  int32_t width = 0, height = 0;
  const bool referenceDecoded = ReferenceDecodeRgb(data, size, &reference, &width, &height);
  // After a fatal exit the image may be half filled, so only the exit code and the reference's
  // verdict are compared: code 1 is accepted, and only where libjpeg fails as well.
  if (fatal != kBodyReturned) {
    ReleaseAllReservations();
    FUZZ_CHECK(fatal == 1, "fatal exit code " + std::to_string(fatal));
    FUZZ_CHECK(!referenceDecoded, "a picture libjpeg decodes ended the decoder\n" + out);
    return 0;
  }
  FUZZ_CHECK(out.empty(), "the decoder printed: " + out);
  FUZZ_CHECK(referenceDecoded, "the decoder returned where libjpeg fails");
  const PhotoImage& image = decoding.image;
  // The sizes must agree before the pixels are compared, because the reference's length bounds the
  // read: a 10x4 picture compares 10 * 4 * 3 = 120 bytes of the store.
  FUZZ_CHECK(image.width == width && image.height == height,
             std::to_string(image.width) + "x" + std::to_string(image.height) + " instead of " +
                 std::to_string(width) + "x" + std::to_string(height));
  FUZZ_CHECK(image.pixels != nullptr, "no pixel store");
  FUZZ_CHECK(memcmp(image.pixels, reference.data(), reference.size()) == 0,
             "pixels differ from libjpeg's decoding");
  // Comes after the comparison, which still reads the picture store that this gives back.
  ReleaseAllReservations();
  return 0;
}
