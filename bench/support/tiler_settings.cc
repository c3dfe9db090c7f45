#include "support/tiler_settings.h"

#include <cstring>

CompressorSettings TilerSettings(int32_t format, void* user_data) {
  CompressorSettings s;
  std::memset(&s, 0, sizeof s);
  s.rescale_x = s.rescale_y = 1.0f;
  s.mip_map_type = 30;
  s.mip_filter_type = 2;
  s.binary_alpha_threshold = 128;
  s.filter_gamma = 2.2f;
  s.filter_blur = 1.0f;
  s.filter_width = 10.0f;
  s.texture_format = format;
  s.b_swap_rgb = format == kTextureFormatDxt1;
  s.user_data = user_data;
  return s;
}
