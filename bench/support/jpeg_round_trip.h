// A picture as a user's camera or editor would hand it over: encoded as a baseline
// JPEG (libjpeg defaults, 4:2:0 chroma, the given quality, like cjpeg -quality q)
// and decoded again as the tiler decodes (integer slow DCT, default upsampling).
#pragma once

#include "support/photo_set.h"

// False (and a message on stderr) when libjpeg fails.
bool JpegRoundTrip(const RgbPicture& in, int quality, RgbPicture* out);
