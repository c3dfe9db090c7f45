/*
 * Encodes a picture to JPEG in memory and decodes it straight back, so the caller gets pixels that
 * carry the codec's losses. The compressor fills a buffer that libjpeg allocates, the decompressor
 * reads that same buffer, and it is released only after both are done. The output picture is
 * written only once the header has been accepted.
 */
#include "support/jpeg_round_trip.h"

#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

bool JpegRoundTrip(const RgbPicture& in, int quality, RgbPicture* out) {
  jpeg_error_mgr err;
  unsigned char* encoded = nullptr;
  unsigned long encodedSize = 0;

  jpeg_compress_struct c;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &encoded, &encodedSize);
  c.image_width = static_cast<JDIMENSION>(in.width);
  c.image_height = static_cast<JDIMENSION>(in.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);  // YCbCr, luma sampled 2 x 2 against chroma: 4:2:0
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(&in.rgb[static_cast<size_t>(c.next_scanline) * in.width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);

  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, encoded, encodedSize);
  const bool ok = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK;
  if (ok) {
    d.dct_method = JDCT_ISLOW;
    // Must come after jpeg_read_header, which sets defaults for these fields, and before
    // jpeg_start_decompress, which acts on them.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out->name = in.name;
    out->width = static_cast<int>(d.output_width);
    out->height = static_cast<int>(d.output_height);
    out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &out->rgb[static_cast<size_t>(d.output_scanline) * out->width * 3];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
  } else {
    std::fprintf(stderr, "JPEG round trip of %s failed\n", in.name.c_str());
  }
  jpeg_destroy_decompress(&d);
  // With encoded null at the start, jpeg_mem_dest allocates the buffer by malloc and leaves
  // freeing it to the caller.
  std::free(encoded);
  return ok;
}
