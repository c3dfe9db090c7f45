/*
 * Asks libjpeg itself about an in-memory JPEG, to give the harness an answer to hold the program
 * against. One function stops after the header, the other decodes the whole picture to three bytes
 * per pixel. Both replace libjpeg's fatal error handler, which would end the process, with a jump
 * back into the caller. Success and failure then meet at the same destroy call.
 */
#include "fuzz/entries/jpeg_probe.h"

#include <csetjmp>
#include <cstdio>

// After <cstdio>: jpeglib.h needs FILE and size_t.
#include <jpeglib.h>

namespace {

// The manager has to stay the first member: JumpOnError casts libjpeg's pointer to it back to the
// whole struct.
struct TrappingErrors {
  jpeg_error_mgr manager;
  jmp_buf target;
};

[[noreturn]] void JumpOnError(j_common_ptr common) {
  longjmp(reinterpret_cast<TrappingErrors*>(common->err)->target, 1);
}

void Silent(j_common_ptr) {}

void InstallTrappingErrors(jpeg_decompress_struct* decompressor, TrappingErrors* errors) {
  // jpeg_std_error fills in every handler, so the replacements must follow it.
  decompressor->err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = JumpOnError;
  errors->manager.output_message = Silent;
}

}  // namespace

JpegProbe ProbeJpegHeader(const uint8_t* data, size_t size) {
  jpeg_decompress_struct decompressor;
  TrappingErrors errors;
  InstallTrappingErrors(&decompressor, &errors);
  jpeg_create_decompress(&decompressor);
  JpegProbe probe;
  if (setjmp(errors.target) == 0) {
    jpeg_mem_src(&decompressor, data, static_cast<unsigned long>(size));
    jpeg_read_header(&decompressor, TRUE);
    probe.headerRead = true;
    probe.width = static_cast<int32_t>(decompressor.image_width);
    probe.height = static_cast<int32_t>(decompressor.image_height);
    probe.components = decompressor.num_components;
  }
  jpeg_destroy_decompress(&decompressor);
  return probe;
}

bool ReferenceDecodeRgb(const uint8_t* data, size_t size, std::vector<uint8_t>* rgb, int32_t* width,
                        int32_t* height) {
  jpeg_decompress_struct decompressor;
  TrappingErrors errors;
  InstallTrappingErrors(&decompressor, &errors);
  jpeg_create_decompress(&decompressor);
  // Volatile because a plain local changed after setjmp has no reliable value once longjmp returns
  // there.
  volatile bool decoded = false;
  if (setjmp(errors.target) == 0) {
    jpeg_mem_src(&decompressor, data, static_cast<unsigned long>(size));
    jpeg_read_header(&decompressor, TRUE);
    // Set after the header read, which resets the parameters to defaults, and before decompression
    // starts. Another DCT method may round differently, which a byte-for-byte comparison would
    // show.
    decompressor.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&decompressor);
    const size_t w = decompressor.output_width;
    const int m = decompressor.output_components;
    // From the library's pool, so that a fatal error mid-picture frees it too.
    JSAMPARRAY rows = (*decompressor.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&decompressor), JPOOL_IMAGE,
        static_cast<JDIMENSION>(w * static_cast<size_t>(m)), 1);
    rgb->assign(w * 3 * decompressor.output_height, 0);
    while (decompressor.output_scanline < decompressor.output_height) {
      // Taken before the read, which advances output_scanline.
      uint8_t* out = rgb->data() + size_t{decompressor.output_scanline} * w * 3;
      if (jpeg_read_scanlines(&decompressor, rows, 1) != 1) continue;
      // With fewer than three components the first is repeated, so a grey 200 becomes 200, 200,
      // 200; a fourth component is dropped.
      for (size_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = rows[0][x * m + (m >= 3 ? c : 0)];
    }
    jpeg_finish_decompress(&decompressor);
    *width = static_cast<int32_t>(decompressor.output_width);
    *height = static_cast<int32_t>(decompressor.output_height);
    decoded = true;
  }
  jpeg_destroy_decompress(&decompressor);
  return decoded;
}
