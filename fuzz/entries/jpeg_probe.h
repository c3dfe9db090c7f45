// The harness's own look at JPEG data, through libjpeg directly and with fatal
// library errors turned into results: the header alone (to keep fuzzed pictures
// small), and a whole decode to compare the program's decoder with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct JpegProbe {
  bool headerRead = false;  // false: jpeg_read_header met a fatal error
  int32_t width = 0;
  int32_t height = 0;
  int components = 0;
};

JpegProbe ProbeJpegHeader(const uint8_t* data, size_t size);

// Decodes with the accurate integer IDCT to width * 3 bytes per row: the first
// three samples of each pixel, or the first sample three times for one or two
// components. False on a fatal library error.
bool ReferenceDecodeRgb(const uint8_t* data, size_t size, std::vector<uint8_t>* rgb, int32_t* width,
                        int32_t* height);
