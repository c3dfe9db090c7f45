// decode_floor: the least a serial decoder can take for a picture. Reads a JPEG
// file into memory and decodes it with libjpeg (accurate integer DCT, the
// library's own output colour space) into one buffer of width * height * 3
// bytes (or the picture's components), row by row, writing nothing out. This is
// what a tiler that decodes before it tiles pays at least, without djpeg's
// conversion to a file.
//
//   decode_floor picture.jpg
//
// Prints "WIDTHxHEIGHT" and a checksum of the rows (so the decode cannot be
// skipped) on standard output; exit code 1 when the file cannot be read or
// decoded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: decode_floor picture.jpg\n");
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  if (!file) {
    perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> data;
  unsigned char chunk[1 << 16];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    data.insert(data.end(), chunk, chunk + got);
  fclose(file);

  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);  // fatal errors end the process with status 1
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  const size_t row_bytes =
      size_t{cinfo.output_width} * static_cast<size_t>(cinfo.output_components);
  const size_t total = row_bytes * cinfo.output_height;
  auto* pixels = static_cast<unsigned char*>(malloc(total ? total : 1));
  if (!pixels) {
    fprintf(stderr, "decode_floor: no memory for %zu bytes\n", total);
    return 1;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + size_t{cinfo.output_scanline} * row_bytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  uint64_t sum = 0;
  for (size_t i = 0; i < total; i += 4093) sum = sum * 31 + pixels[i];
  printf("%ux%u %016llx\n", cinfo.output_width, cinfo.output_height,
         static_cast<unsigned long long>(sum));
  jpeg_destroy_decompress(&cinfo);
  free(pixels);
  return 0;
}
