// Texture compressor: one RGB(A) tile in, its mip chain out as a DDS stream.
// This header is the only way into the compressor (dxt/).
//
// CompressTextureFrom delivers, to its sink and on the calling thread before it
// returns: the 4-byte magic "DDS ", a 124-byte DDS header, then one piece per
// level from level 0 down to 1 x 1 (each side halved, rounded up). Levels are
// triangle-filtered from level 0; texture_format 8 gives w*h*3 bytes per level
// (working bytes 0,1,2), texture_format 0 gives DXT1 blocks (red/green/blue from
// working bytes 2/1/0). b_swap_rgb exchanges bytes 0 and 2 as level 0 is built.
// The input and the settings are only read. A piece's bytes are valid only
// during its sink call.
//
// Levels below firstComputedLevel are for a receiver that discards them: they
// still come as pieces of their full size in their place, but their bytes are
// not computed (they read as zeros). firstComputedLevel <= 0 computes them all.
//
// Results, checked in this order, nothing delivered when negative:
//   -1 pixels is null
//   -2 planes is neither 3 nor 4
//   -4 settings is null
//   -3 texture_format 0..3 with rescale_type 0, and a width (with texturemap_type 1
//      the width / 6) or height that is not a power of two (1 counts, 0 does not)
//   -4 a value the tiler never passes: rescale_type not 0, mip_map_type not 30,
//      specified_mip_maps not 0, mip_filter_type not 2, texturemap_type not 0,
//      texture_format neither 0 nor 8, b_swap_rgb above 1, or any of
//      b_normalmaptype, b_border, b_fade_color, b_dither_color, b_dither_mip0,
//      b_four_color_only, sharpen_method, b_error_diffusion, override_filter_width
//      not 0; a level function or region that is not null; a width or height
//      outside 1..65535 (so also 0 with texture_format 8); a pitch below
//      width * planes; a sink without a function.
// Fields that cannot change the output are ignored: rescale_x/y, everything
// about alpha (alpha never reaches the output), border and fade colours,
// b_grey_scale and b_quick_compress (the block fit always weighs red, green and
// blue alike and searches fully), filter_gamma, filter_blur, filter_width,
// custom_filter, sharpening_pass_mip, the padding, and user_data (the sink
// carries its own pointer).
// Out of memory for a working image: prints "Not enough memory  \n" and ends the
// process with exit code 1. Calls may run concurrently on different threads;
// each call shares the process's worker pool (support/worker_pool.h).
//
// CompressTexture is the same call with every level computed and the stream
// going to the program's TileWriteCallback with settings->user_data.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct CompressorSettings {
  int32_t rescale_type;
  float rescale_x;
  float rescale_y;
  int16_t mip_map_type;
  int16_t specified_mip_maps;
  int32_t mip_filter_type;
  uint8_t b_binary_alpha;
  uint8_t pad_015[3];
  int32_t b_normalmaptype;
  uint8_t b_alpha_border;
  uint8_t b_border;
  uint8_t pad_01e[2];
  int32_t border_color;
  uint8_t b_fade_color;
  uint8_t b_fade_alpha;
  uint8_t pad_026[2];
  int32_t fade_to_color;
  int32_t fade_to_alpha;
  int32_t fade_to_delay;
  int32_t fade_amount;
  int32_t binary_alpha_threshold;
  uint8_t b_dither_color;
  uint8_t b_dither_mip0;
  uint8_t b_grey_scale;
  uint8_t b_quick_compress;
  uint8_t b_four_color_only;
  uint8_t pad_041[3];
  float custom_filter[33];
  int32_t sharpening_pass_mip[14];
  int32_t sharpen_method;
  uint8_t b_error_diffusion;
  uint8_t pad_105[3];
  float filter_gamma;
  float filter_blur;
  float filter_width;
  uint8_t override_filter_width;
  uint8_t pad_115[3];
  int32_t texturemap_type;
  int32_t texture_format;
  uint8_t b_swap_rgb;
  uint8_t pad_121[3];
  void* user_data;
};
#pragma pack(pop)

static_assert(offsetof(CompressorSettings, mip_map_type) == 0x00c);
static_assert(offsetof(CompressorSettings, mip_filter_type) == 0x010);
static_assert(offsetof(CompressorSettings, b_normalmaptype) == 0x018);
static_assert(offsetof(CompressorSettings, border_color) == 0x020);
static_assert(offsetof(CompressorSettings, fade_to_color) == 0x028);
static_assert(offsetof(CompressorSettings, binary_alpha_threshold) == 0x038);
static_assert(offsetof(CompressorSettings, b_four_color_only) == 0x040);
static_assert(offsetof(CompressorSettings, custom_filter) == 0x044);
static_assert(offsetof(CompressorSettings, sharpening_pass_mip) == 0x0c8);
static_assert(offsetof(CompressorSettings, sharpen_method) == 0x100);
static_assert(offsetof(CompressorSettings, filter_gamma) == 0x108);
static_assert(offsetof(CompressorSettings, override_filter_width) == 0x114);
static_assert(offsetof(CompressorSettings, texturemap_type) == 0x118);
static_assert(offsetof(CompressorSettings, texture_format) == 0x11c);
static_assert(offsetof(CompressorSettings, b_swap_rgb) == 0x120);
static_assert(offsetof(CompressorSettings, user_data) == 0x124);
static_assert(sizeof(CompressorSettings) == 0x124 + sizeof(void*));

inline constexpr int32_t kTextureFormatDxt1 = 0;
inline constexpr int32_t kTextureFormatRgb24 = 8;

// The settings record with every field at the compressor's default (the values
// the tiler passes, texture_format 0 and b_swap_rgb 0 aside) and everything else,
// padding and the two filter tables included, zero; user_data null.
CompressorSettings CompressorDefaults();

// Never used by the tiler; must be null.
using CompressorLevelFunction = int32_t (*)(int64_t count, const void* data, int32_t level,
                                            void* user_data);

// Receives every piece of the stream: write(count, bytes, user). count is 64-bit
// so a level above 2 GiB is delivered whole. The compressor ignores the result.
using CompressorWriteFunction = int64_t (*)(int64_t count, const void* bytes, void* user);
struct CompressorSink {
  CompressorWriteFunction write;
  void* user;
};

int32_t CompressTextureFrom(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                            const CompressorSettings* settings, int32_t planes,
                            CompressorLevelFunction level_function, const void* region,
                            CompressorSink sink, int32_t firstComputedLevel);

// For an input that is still being filled from the top: wait(rows, user) blocks
// until the first rows rows of the input may be read. CompressTextureFromRows
// is CompressTextureFrom that calls it, on the calling thread, before it reads
// any of those rows (rows grow from call to call; the last asks for all of them
// when any level that reads the input is computed), so the levels are computed
// as the rows come. A null wait: the input is whole.
struct CompressorRowsWait {
  void (*wait)(int32_t rows, void* user);
  void* user;
};

int32_t CompressTextureFromRows(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                                const CompressorSettings* settings, int32_t planes,
                                CompressorLevelFunction level_function, const void* region,
                                CompressorSink sink, int32_t firstComputedLevel,
                                CompressorRowsWait rowsWait);

// Two streams of one input from one mip chain (a tile's plain and DXT1 files):
// CompressTexturePairFromRows delivers streams[0]'s whole stream, then
// streams[1]'s, each piece for piece what CompressTextureFromRows would deliver
// with that stream's settings, sink and firstComputedLevel (input, planes and
// wait shared, no level function, no region), and filters the levels once for
// both. Each stream is checked on its own: results[i] is its result, and a
// refused stream gets no piece while the other comes all the same. Once a
// stream is whole, or refused, done(result, doneUser) runs (when set), before
// any piece of the next. Everything runs on the calling thread. The filtered
// levels of both are held until they are delivered: the call takes about the
// memory of the two calls together.
struct CompressorStream {
  const CompressorSettings* settings;
  CompressorSink sink;
  int32_t firstComputedLevel;
  void (*done)(int32_t result, void* user);
  void* doneUser;
};

void CompressTexturePairFromRows(const uint8_t* pixels, int32_t width, int32_t height,
                                 int32_t pitch, int32_t planes, const CompressorStream streams[2],
                                 CompressorRowsWait rowsWait, int32_t results[2]);

int32_t CompressTexture(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                        const CompressorSettings* settings, int32_t planes,
                        CompressorLevelFunction level_function, const void* region);

// For benchmarks and tests: n > 0 fixes the number of threads each call may use,
// n <= 0 restores the default, the CPUs this process may run on.
void SetCompressorThreads(int n);

// The program's last word when the compressor ends the process for want of
// memory: note runs once, after "Not enough memory  \n" is printed, on the
// thread that ran short, where allocating may fail. Null (the default): none.
void SetCompressorOutOfMemoryNote(void (*note)());
// Runs on the thread that ran short before anything is printed; it may block
// until that thread's message is due. Null (the default): none.
void SetCompressorOutOfMemoryWait(void (*wait)());

// Provided by the program (tiles/tile_file.h): CompressTexture's receiver.
int64_t TileWriteCallback(int64_t count, const void* buffer, void* user_data);
