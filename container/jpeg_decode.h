// JPEG decoding from memory into a PhotoImage of R, G, B triples (libjpeg, API 62).
//
// DecodeJpegImage logs "(jpeg=%dx%dx%d)" (no line end) after the header and every
// library message as "JPEG ERROR=%s\n". A fatal library error, or a pixel store
// that cannot be reserved, ends the process with exit code 1 (FatalExit). Data
// that end early get an end-of-image marker and decode to the last row.
// One- and two-component pictures give their first sample in R, G and B.
#pragma once

#include <cstdint>

struct PhotoImage {
  int32_t width;
  int32_t height;
  uint8_t* pixels;  // height rows of width * 3 bytes, reserved under name
  char name[128];
};

// Returns 1. image->pixels must be null or a block Reserve handed out.
int DecodeJpegImage(PhotoImage* image, const uint8_t* data, uint64_t length);

// Logs one library message as "JPEG ERROR=%s\n".
void JpegMessageHook(const char* text);
