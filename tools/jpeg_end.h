// Where the picture inside a deciphered photo container ends.
//
// Packing pads the picture with 1 to 8 zero bytes and the container keeps no
// length, so the picture is taken to end at the last FFD9 (end-of-image) marker
// that only zero bytes follow, 1 to 8 of them. Zero bytes that end the picture
// itself cannot be told from the padding: within those 8 bytes they are taken
// for padding, beyond them (or after anything else behind the marker) the
// container is refused.
#pragma once

#include <cstdint>

// The picture's length within data[0, length), or -1 when it does not start with
// the FFD8 start-of-image marker or does not end as described above.
int64_t FindJpegEnd(const uint8_t* data, int64_t length);
