#include "dxt/compressor_checks.h"

#include <cstring>

namespace {

bool IsPowerOfTwo(int32_t n) {
  return n > 0 && (n & (n - 1)) == 0;
}

bool IsFlag(uint8_t value) {
  return value <= 1;
}

// Settings this component implements. Fields that cannot change the output with
// these values are not looked at: alpha never reaches the output (binary alpha,
// alpha border, alpha fade), the block fit always weighs the channels alike
// (grey scale) and always searches fully (quick compress), and the rescaling
// factors, border and fade colours, filter gamma, blur and width (without the
// override), the custom filter and the sharpening passes have no effect here.
bool SettingsSupported(const CompressorSettings& s) {
  return s.rescale_type == 0 && s.mip_map_type == 30 && s.specified_mip_maps == 0 &&
         s.mip_filter_type == 2 && s.b_normalmaptype == 0 && s.b_border == 0 &&
         s.b_fade_color == 0 && s.b_dither_color == 0 && s.b_dither_mip0 == 0 &&
         s.b_four_color_only == 0 && s.sharpen_method == 0 && s.b_error_diffusion == 0 &&
         s.override_filter_width == 0 && s.texturemap_type == 0 &&
         (s.texture_format == kTextureFormatDxt1 || s.texture_format == kTextureFormatRgb24) &&
         IsFlag(s.b_swap_rgb);
}

}  // namespace

int32_t CheckCompressorCall(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                            const CompressorSettings* settings, int32_t planes,
                            CompressorLevelFunction level_function, const void* region) {
  if (!pixels) return -1;
  if (planes != 3 && planes != 4) return -2;
  if (!settings) return -4;
  const CompressorSettings& s = *settings;
  if (s.texture_format >= 0 && s.texture_format <= 3 && s.rescale_type == 0) {
    const int32_t tested_width = s.texturemap_type == 1 ? width / 6 : width;
    if (!IsPowerOfTwo(tested_width) || !IsPowerOfTwo(height)) return -3;
  }
  if (!SettingsSupported(s) || level_function || region) return -4;
  if (width < 1 || width > kMaxTextureSide || height < 1 || height > kMaxTextureSide) return -4;
  if (static_cast<int64_t>(pitch) < static_cast<int64_t>(width) * planes) return -4;
  return 0;
}

CompressorSettings CompressorDefaults() {
  CompressorSettings settings;
  memset(&settings, 0, sizeof settings);
  settings.rescale_x = 1.0f;
  settings.rescale_y = 1.0f;
  settings.mip_map_type = 30;
  settings.mip_filter_type = 2;
  settings.binary_alpha_threshold = 128;
  settings.filter_gamma = 2.2f;
  settings.filter_blur = 1.0f;
  settings.filter_width = 10.0f;
  return settings;
}
