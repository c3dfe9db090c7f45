/*
 * Makes JPEGs for tests and decodes them again, both in memory through libjpeg. MakeJpeg takes its
 * pixels from FixtureSamples, so a test can call FixtureSamples with the same spec to get the
 * input before compression loss. ReferenceDecode is independent of both. Errors go to libjpeg's
 * standard handler, which prints a message and exits, so malformed data ends the test program
 * instead of returning.
 */
#include "common/jpeg_fixture.h"

// jpeglib.h uses FILE and size_t without including their headers.
// clang-format off
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>
// clang-format on

namespace {

// Adds gradients, a checkerboard of 8-pixel squares and a small product term, wrapping at 256. For
// x = 8, y = 0, c = 1 the sum is 56 + 0 + 50 + 40 + 0 = 146.
uint8_t DefaultSample(int x, int y, int c) {
  return static_cast<uint8_t>((x * 7 + y * 3 + c * 50 + ((x / 8 + y / 8) % 2) * 40 + (x * y) % 13) &
                              0xFF);
}

}  // namespace

std::vector<uint8_t> FixtureSamples(const JpegSpec& shape) {
  std::vector<uint8_t> samples(static_cast<size_t>(shape.width) * shape.height * shape.components);
  size_t k = 0;
  for (int y = 0; y < shape.height; ++y)
    for (int x = 0; x < shape.width; ++x)
      for (int c = 0; c < shape.components; ++c)
        samples[k++] = shape.sample ? shape.sample(x, y, c) : DefaultSample(x, y, c);
  return samples;
}

std::vector<uint8_t> MakeJpeg(const JpegSpec& shape) {
  std::vector<uint8_t> samples = FixtureSamples(shape);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = static_cast<JDIMENSION>(shape.width);
  cinfo.image_height = static_cast<JDIMENSION>(shape.height);
  cinfo.input_components = shape.components;
  cinfo.in_color_space =
      shape.components == 1 ? JCS_GRAYSCALE : (shape.components == 4 ? JCS_CMYK : JCS_RGB);
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, shape.quality, TRUE);
  // Comes after jpeg_set_defaults, which would overwrite the factors. 2x2 for the first component
  // against 1x1 for the others halves the others both ways; with CMYK input that leaves the first
  // ink at full size.
  if (shape.components >= 3) {
    int h = shape.subsample420 ? 2 : 1;
    cinfo.comp_info[0].h_samp_factor = h;
    cinfo.comp_info[0].v_samp_factor = h;
    for (int c = 1; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  if (shape.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(shape.width) * shape.components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = samples.data() + cinfo.next_scanline * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // mem and memSize hold their final values only after jpeg_finish_compress. The buffer comes from
  // malloc and belongs to the caller, so it is copied here and freed below.
  std::vector<uint8_t> out(mem, mem + memSize);
  jpeg_destroy_compress(&cinfo);
  free(mem);
  return out;
}

std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& jpeg, int* width, int* height) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // jpeg_read_header fills in the default decoding parameters, so this choice has to follow it and
  // precede jpeg_start_decompress.
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  const int w = static_cast<int>(cinfo.output_width);
  const int h = static_cast<int>(cinfo.output_height);
  const int m = cinfo.output_components;
  std::vector<uint8_t> row(static_cast<size_t>(w) * m);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  size_t k = 0;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
    // With m = 4, pixel 2 reads row[8] to row[10] and skips row[11]; with m = 1 it reads row[2]
    // three times.
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb[k++] = row[static_cast<size_t>(x) * m + (m >= 3 ? c : 0)];
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  *width = w;
  *height = h;
  return rgb;
}
