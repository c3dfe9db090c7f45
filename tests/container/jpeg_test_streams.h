// Building and inspecting JPEG datastreams in the tests of the JPEG decoding.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>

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
