/*
 * Takes the compressor's defaults and sets format, channel swap and user pointer on top.
 */
#include "support/tiler_settings.h"

CompressorSettings TilerSettings(int32_t format, void* user_data) {
  CompressorSettings s = CompressorDefaults();
  s.texture_format = format;
  s.b_swap_rgb = format == kTextureFormatDxt1;
  s.user_data = user_data;
  return s;
}
