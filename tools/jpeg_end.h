// Where the picture inside a deciphered photo container ends.
//
// Packing pads the picture with 1 to 8 zero bytes and the container keeps no
// length, so the picture is taken to end at the last FFD9 (end-of-image) marker
// that only zero bytes follow, 1 to 8 of them. A picture that itself ended in
// zero bytes cannot be told from its padding; such a file, or one whose last
// marker is followed by anything else, is refused.
#pragma once

#include <cstdint>

// The picture's length within data[0, length), or -1 when it does not start with
// the FFD8 start-of-image marker or does not end as described above.
int64_t FindJpegEnd(const uint8_t* data, int64_t length);
