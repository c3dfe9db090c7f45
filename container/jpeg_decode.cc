#include "container/jpeg_decode.h"

#include <jerror.h>

#include <cstdio>

#include "container/jpeg_memory_source.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/phase_clock.h"
#include "support/prefault.h"
#include "support/reserve.h"

namespace {

jpeg_decompress_struct decompressor;
jpeg_error_mgr errorManager;
jpeg_progress_mgr progressMonitor;

// Every scan of a progressive picture is a pass over all its coefficients, so a
// few hundred bytes of repeated scans can hold the decoder for minutes on a
// large picture. Real encoders write a dozen scans or so; more than this is
// refused as a fatal error of the library's own kind.
constexpr int kMaxScans = 256;
constexpr int kTooManyScans = 1000;  // message code in the add-on table below
const char* const kAddonMessages[] = {"Too many scans in JPEG file (more than %d)", nullptr};

void LimitScans(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->input_scan_number > kMaxScans) {
    common->err->msg_code = kTooManyScans;
    common->err->msg_parm.i[0] = kMaxScans;
    (*common->err->error_exit)(common);
  }
}
JSAMPROW scanlineBuffer;  // one row of output_width * output_components samples
JSAMPROW rowPointers[1];

void OutputMessage(j_common_ptr common) {
  char text[JMSG_LENGTH_MAX];
  (*common->err->format_message)(common, text);
  JpegMessageHook(text);
}

#ifdef PICTILER_FUZZING
// The standard error_exit, except that the end goes through FatalExit, which the
// fuzz harness turns into a jump back to itself.
[[noreturn]] void ErrorExit(j_common_ptr common) {
  (*common->err->output_message)(common);
  jpeg_destroy(common);
  FatalExit(1);
}
#endif

// Row copies from `stride` samples per pixel to R, G, B; the switch in CopyRow
// calls them with constant strides so that each common case gets its own loop.
void SpreadFirstSample(const JSAMPLE* row, int stride, JDIMENSION width, uint8_t* out) {
  for (JDIMENSION j = 0; j < width; ++j, row += stride, out += 3) out[0] = out[1] = out[2] = row[0];
}

void TakeFirstThreeSamples(const JSAMPLE* row, int stride, JDIMENSION width, uint8_t* out) {
  for (JDIMENSION j = 0; j < width; ++j, row += stride, out += 3) {
    out[0] = row[0];
    out[1] = row[1];
    out[2] = row[2];
  }
}

void CopyRow(const JSAMPLE* row, int components, JDIMENSION width, uint8_t* out) {
  switch (components) {
    case 1:
      SpreadFirstSample(row, 1, width, out);
      break;
    case 2:
      SpreadFirstSample(row, 2, width, out);
      break;
    case 4:
      TakeFirstThreeSamples(row, 4, width, out);
      break;
    default:
      TakeFirstThreeSamples(row, components, width, out);
      break;
  }
}

void ReadRows(PhotoImage* image) {
  const int components = decompressor.output_components;
  const int64_t rowBytes = int64_t{image->width} * 3;
  if (components == 3) {
    // The library's row is already the picture's row: decode straight into the store.
    while (decompressor.output_scanline < decompressor.output_height) {
      rowPointers[0] = image->pixels + int64_t{decompressor.output_scanline} * rowBytes;
      jpeg_read_scanlines(&decompressor, rowPointers, 1);
    }
    return;
  }
  scanlineBuffer = static_cast<JSAMPROW>((*decompressor.mem->alloc_large)(
      reinterpret_cast<j_common_ptr>(&decompressor), JPOOL_IMAGE,
      size_t{decompressor.output_width} * static_cast<size_t>(components)));
  rowPointers[0] = scanlineBuffer;
  while (decompressor.output_scanline < decompressor.output_height) {
    uint8_t* out = image->pixels + int64_t{decompressor.output_scanline} * rowBytes;
    if (jpeg_read_scanlines(&decompressor, rowPointers, 1) == 1)
      CopyRow(scanlineBuffer, components, decompressor.output_width, out);
  }
}

}  // namespace

void JpegMessageHook(const char* text) {
  LogMessage("JPEG ERROR=%s\n", text);
}

int DecodeJpegImage(PhotoImage* image, const uint8_t* data, uint64_t length) {
  decompressor.err = jpeg_std_error(&errorManager);
  errorManager.output_message = OutputMessage;
  errorManager.addon_message_table = kAddonMessages;
  errorManager.first_addon_message = kTooManyScans;
  errorManager.last_addon_message = kTooManyScans;
#ifdef PICTILER_FUZZING
  errorManager.error_exit = ErrorExit;
#endif
  jpeg_create_decompress(&decompressor);
  progressMonitor.progress_monitor = LimitScans;
  decompressor.progress = &progressMonitor;
  SetMemorySource(&decompressor, data, length);
  jpeg_read_header(&decompressor, TRUE);
  LogMessage("(jpeg=%dx%dx%d)", static_cast<int>(decompressor.image_width),
             static_cast<int>(decompressor.image_height), decompressor.num_components);
  decompressor.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&decompressor);
  PhaseMark("decoder started");

  image->width = static_cast<int32_t>(decompressor.output_width);
  image->height = static_cast<int32_t>(decompressor.output_height);
  Reserve(&image->pixels, int64_t{image->width} * 3 * image->height, image->name);
  if (!image->pixels) {
    jpeg_destroy_decompress(&decompressor);
    printf("ERROR: not enough memory for a %dx%d picture\n", image->width, image->height);
    FatalExit(1);
  }
  // The decoder fills the store on this thread alone; faulting its pages in
  // beforehand on all CPUs takes the kernel's page clearing out of that thread.
  PrefaultZeroBlock(image->pixels, static_cast<size_t>(int64_t{image->width} * 3 * image->height));
  PhaseMark("picture store faulted in");
  ReadRows(image);
  PhaseMark("rows decoded");

  jpeg_finish_decompress(&decompressor);
  scanlineBuffer = nullptr;  // went with the image pool
  rowPointers[0] = nullptr;
  jpeg_destroy_decompress(&decompressor);
  return 1;
}
