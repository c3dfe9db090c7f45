/*
 * Finds the picture's end by stepping back over at most 8 trailing zero bytes and requiring FFD9
 * before them.
 */
#include "tools/jpeg_end.h"

int64_t FindJpegEnd(const uint8_t* data, int64_t length) {
  constexpr int64_t kMaxPadding = 8;
  if (length < 4 || data[0] != 0xFF || data[1] != 0xD8) return -1;
  int64_t end = length;
  while (end > 0 && length - end < kMaxPadding && data[end - 1] == 0) --end;
  const int64_t padding = length - end;
  // For FF D8 FF D9 00 00, end stops at 4 and padding is 2.
  if (padding < 1 || end < 4 || data[end - 2] != 0xFF || data[end - 1] != 0xD9) return -1;
  return end;
}
