// CompressTexture: the compressor's stream to the program's write callback.
#include "tiles/compressor.h"

int32_t CompressTexture(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                        const CompressorSettings* settings, int32_t planes,
                        CompressorLevelFunction level_function, const void* region) {
  // The null test guards only this read of user_data. Null settings still go on to
  // CompressTextureFrom, whose checks answer with a negative result before anything reaches the
  // sink.
  const CompressorSink sink = {TileWriteCallback, settings ? settings->user_data : nullptr};
  return CompressTextureFrom(pixels, width, height, pitch, settings, planes, level_function, region,
                             sink, 0);
}
