// Building and inspecting JPEG datastreams in the tests of the JPEG decoding.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "common/file_bytes.h"
#include "container/jpeg_memory_source.h"

// Runs libjpeg's compressor with an in-memory destination; body sets the compressor
// up and writes what the stream is to hold.
inline Bytes CompressToMemory(const std::function<void(j_compress_ptr)>& body) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  body(&cinfo);
  Bytes out(mem, mem + memSize);
  jpeg_destroy_compress(&cinfo);
  free(mem);
  return out;
}

// Offset of the first marker 0xFF code, or the stream's size when there is none.
inline size_t FindMarker(const Bytes& jpeg, uint8_t code) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  return jpeg.size();
}

// The stream with extra bytes put just before its final end-of-image marker, i.e.
// after the last scan's data.
inline Bytes WithBeforeEnd(const Bytes& jpeg, const Bytes& extra) {
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), jpeg.end() - 2, jpeg.end());
  return out;
}

// A single-scan stream with its scan (header and data) repeated after itself: the
// rows decode, then the second start of scan is a fatal error.
inline Bytes WithSecondScan(const Bytes& jpeg) {
  const size_t sos = FindMarker(jpeg, 0xDA);
  return WithBeforeEnd(jpeg, Bytes(jpeg.begin() + sos, jpeg.end() - 2));
}

// A 3-component picture of width x height compressed with the given settings.
inline Bytes CompressPattern(int width, int height,
                             const std::function<void(j_compress_ptr)>& set) {
  return CompressToMemory([&](j_compress_ptr cinfo) {
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    set(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
    while (cinfo->next_scanline < cinfo->image_height) {
      for (int x = 0; x < width * 3; ++x)
        row[x] = static_cast<JSAMPLE>(x * 7 + cinfo->next_scanline * 5);
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
  });
}
