// The compressor settings the tile loop passes: the component's defaults with the
// format, the channel exchange the DXT1 call asks for, and the receiver's pointer.
#pragma once

#include "tiles/compressor.h"

CompressorSettings TilerSettings(int32_t format, void* user_data);
