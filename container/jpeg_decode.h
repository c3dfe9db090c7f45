// JPEG decoding from memory into a PhotoImage of R, G, B triples (libjpeg, API 62).
//
// DecodeJpegImage logs "(jpeg=%dx%dx%d)" (no line end) after the header and every
// library message as "JPEG ERROR=%s\n"; it prints nothing on standard output
// unless the pixel store cannot be had. Data that end early get an end-of-image
// marker and decode to the last row ("Premature end of JPEG file", logged once).
// Three components give R, G, B; four (CMYK) their first three samples; one or two
// their first sample in R, G and B.
//
// The process ends with exit code 1 on a fatal library error, after logging it
// (through the library's standard error_exit; the fuzz build goes through
// FatalExit instead), and when Reserve leaves the store null, after printing
// "ERROR: not enough memory for a %dx%d picture\n" (FatalExit).
// On standard error (support/terminal.h), under the picture's name: the reason
// when the library ends the process, with a hint for data that are no JPEG
// picture (packed from another kind of file, or under another key); a warning
// for the first library warning (a picture cut short: its last rows come out
// grey) and for a CMYK picture. The decoder's progress goes to ProgressDecoding
// (-1 once it is over).
// Process-wide decompressor: not reentrant.
#pragma once

#include <cstdint>

struct PhotoImage {
  int32_t width;
  int32_t height;
  uint8_t* pixels;  // height rows of width * 3 bytes, reserved under name
  char name[128];
};

// Returns 1. image->pixels must be null or a block Reserve handed out; the store
// (width * 3 * height bytes, 64-bit) is reserved under image->name. data must stay
// valid until the call returns.
int DecodeJpegImage(PhotoImage* image, const uint8_t* data, uint64_t length);

// Logs one library message as "JPEG ERROR=%s\n".
void JpegMessageHook(const char* text);
