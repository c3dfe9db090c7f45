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
// Process-wide decompressor: one picture at a time.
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
// valid until the call returns. The same as StartJpegImage, then FinishJpegImage.
int DecodeJpegImage(PhotoImage* image, const uint8_t* data, uint64_t length);

// Decoding in two steps, so that the first rows can be used while later ones are
// still being decoded. StartJpegImage does all that comes before the first row
// (the header, its log line, width and height, the store reserved, and the same
// ends of the process as DecodeJpegImage); FinishJpegImage then decodes every row
// into the store, top to bottom, and finishes with the decompressor. Each is
// called once per picture, in that order; FinishJpegImage may run on another
// thread. data must stay valid until FinishJpegImage has returned.
void StartJpegImage(PhotoImage* image, const uint8_t* data, uint64_t length);
void FinishJpegImage(PhotoImage* image);

// After StartJpegImage: true when FinishJpegImage provably cannot end the process,
// i.e. nothing it still reads can be a fatal error of the library. So it is when
// the library has read the whole datastream already (a progressive or other
// picture of several scans is read to its end before the first row), and when the
// picture is a single Huffman-coded scan whose bytes after the scan's header hold
// no marker but restart markers before an end-of-image marker or the end of the
// data. Otherwise false: a fatal error may still come after rows are out (a
// second start of scan, a damaged table after the scan), and nothing may be done
// with the rows until FinishJpegImage has returned. Reads the data once (memchr
// speed); may run on any thread while FinishJpegImage runs.
bool JpegRestCannotFail();

// Blocks until the first rows rows (at most the picture's height) of the picture
// started last are in its store, on any thread. Their bytes are then visible to
// the caller and are not written again.
void WaitForJpegRows(int32_t rows);

// Logs one library message as "JPEG ERROR=%s\n".
void JpegMessageHook(const char* text);
