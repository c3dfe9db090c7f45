#include "container/jpeg_decode.h"

#include <jerror.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "container/jpeg_memory_source.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/phase_clock.h"
#include "support/reserve.h"
#include "support/terminal.h"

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

// Percent of the whole decode: the library's finished passes and its place in
// the current one.
int DecodedPercent(const jpeg_progress_mgr& progress) {
  if (progress.total_passes <= 0) return 0;
  const long inPass =
      progress.pass_limit > 0 ? progress.pass_counter * 100L / progress.pass_limit : 0;
  const long percent = (progress.completed_passes * 100L + inPass) / progress.total_passes;
  return percent < 0 ? 0 : (percent > 100 ? 100 : static_cast<int>(percent));
}

int shownPercent = -1;

void LimitScans(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->input_scan_number > kMaxScans) {
    common->err->msg_code = kTooManyScans;
    common->err->msg_parm.i[0] = kMaxScans;
    (*common->err->error_exit)(common);
  }
  const int percent = DecodedPercent(*common->progress);
  if (percent != shownPercent) {
    shownPercent = percent;
    ProgressDecoding(percent);
  }
}
JSAMPROW scanlineBuffer;  // one row of output_width * output_components samples
JSAMPROW rowPointers[1];

// What StartJpegImage learnt about the rest of the datastream.
struct RestOfStream {
  bool allRead;            // the library has read every byte it will act on
  bool singleHuffmanScan;  // one Huffman-coded scan, its data from scanDataAt on
  const uint8_t* data;
  uint64_t length;
  uint64_t scanDataAt;
};
RestOfStream rest;

// Rows in the store so far, for readers on other threads.
std::atomic<int32_t> rowsDecoded{0};
int32_t rowsInPicture = 0;
std::mutex rowsMutex;
std::condition_variable rowsChanged;
// The fewest rows a waiter waits for (set under rowsMutex): waiters are woken
// when those are in, and at the end, never for rows nobody waits for. (A
// decoder held back after the very row a reader waits for must wake it then.)
constexpr int32_t kNobodyWaits = INT32_MAX;
std::atomic<int32_t> rowsWanted{kNobodyWaits};

void PublishRows(int32_t rows) {
  rowsDecoded.store(rows);
  if (rows < rowsWanted.load() && rows != rowsInPicture) return;
  {
    std::lock_guard<std::mutex> hold(rowsMutex);
    rowsWanted.store(kNobodyWaits);
  }
  rowsChanged.notify_all();
}

// The picture's name for the messages on standard error.
const char* pictureName = "";
bool failing = false;  // the library is ending the process
void (*libraryErrorExit)(j_common_ptr) = nullptr;

// Only the process's end and the first warning reach here (the library's
// emit_message passes on no later warning at the default trace level).
void ExplainOnTerminal(j_common_ptr common, const char* text) {
#ifndef PICTILER_FUZZING
  if (failing) {
    Explain("cannot decode %s: %s%s", pictureName, text,
            common->err->msg_code == JERR_NO_SOI
                ? " (packed from a file that is not a JPEG picture, or by a build with another "
                  "container key)"
                : "");
  } else if (common->err->msg_code == JWRN_JPEG_EOF) {
    Warn(reinterpret_cast<j_decompress_ptr>(common)->progressive_mode
             ? "%s is cut short (%s): the scans that refine the picture are missing, so its "
               "tiles lack detail or colour"
             : "%s is cut short (%s): its last rows are missing and come out flat grey",
         pictureName, text);
  } else {
    Warn("%s: %s; its tiles may show the damage", pictureName, text);
  }
#else
  (void)common;
  (void)text;
#endif
}

void OutputMessage(j_common_ptr common) {
  char text[JMSG_LENGTH_MAX];
  (*common->err->format_message)(common, text);
  JpegMessageHook(text);
  ExplainOnTerminal(common, text);
}

// The library's own ending, once the message is marked as the reason.
[[noreturn]] void ExplainedErrorExit(j_common_ptr common) {
  failing = true;
  ProgressEnd();
  (*libraryErrorExit)(common);
  FatalExit(1);  // the library's error_exit does not return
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
      FillingReaches(static_cast<size_t>((int64_t{decompressor.output_scanline} + 1) * rowBytes));
      jpeg_read_scanlines(&decompressor, rowPointers, 1);
      PublishRows(static_cast<int32_t>(decompressor.output_scanline));
    }
    return;
  }
  scanlineBuffer = static_cast<JSAMPROW>((*decompressor.mem->alloc_large)(
      reinterpret_cast<j_common_ptr>(&decompressor), JPOOL_IMAGE,
      size_t{decompressor.output_width} * static_cast<size_t>(components)));
  rowPointers[0] = scanlineBuffer;
  while (decompressor.output_scanline < decompressor.output_height) {
    uint8_t* out = image->pixels + int64_t{decompressor.output_scanline} * rowBytes;
    FillingReaches(static_cast<size_t>((int64_t{decompressor.output_scanline} + 1) * rowBytes));
    if (jpeg_read_scanlines(&decompressor, rowPointers, 1) == 1)
      CopyRow(scanlineBuffer, components, decompressor.output_width, out);
    PublishRows(static_cast<int32_t>(decompressor.output_scanline));
  }
}

// True when data[from, length) holds no marker but restart markers (0xFF 0xD0 to
// 0xD7) before an end-of-image marker or the data's end. Stuffed zero bytes
// (0xFF 0x00) and fill bytes (runs of 0xFF) are read as the library reads them.
bool OnlyRestartMarkersUntilTheEnd(const uint8_t* data, uint64_t length, uint64_t from) {
  const uint8_t* at = data + from;
  const uint8_t* end = data + length;
  while (at < end) {
    const void* found = memchr(at, 0xFF, static_cast<size_t>(end - at));
    if (!found) return true;
    at = static_cast<const uint8_t*>(found) + 1;
    while (at < end && *at == 0xFF) at++;
    // The data end within the marker: the source supplies an end-of-image marker.
    if (at == end) return true;
    const uint8_t code = *at++;
    if (code == 0x00 || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7)) continue;
    return code == JPEG_EOI;
  }
  return true;
}

}  // namespace

void JpegMessageHook(const char* text) {
  LogMessage("JPEG ERROR=%s\n", text);
}

void StartJpegImage(PhotoImage* image, const uint8_t* data, uint64_t length) {
  decompressor.err = jpeg_std_error(&errorManager);
  errorManager.output_message = OutputMessage;
  errorManager.addon_message_table = kAddonMessages;
  errorManager.first_addon_message = kTooManyScans;
  errorManager.last_addon_message = kTooManyScans;
#ifdef PICTILER_FUZZING
  errorManager.error_exit = ErrorExit;
#endif
  libraryErrorExit = errorManager.error_exit;
  errorManager.error_exit = ExplainedErrorExit;
  pictureName = image->name;
  failing = false;
  shownPercent = -1;
  rowsDecoded.store(0);
  rowsWanted.store(kNobodyWaits);
  rowsInPicture = 0;
  jpeg_create_decompress(&decompressor);
  progressMonitor.progress_monitor = LimitScans;
  decompressor.progress = &progressMonitor;
  SetMemorySource(&decompressor, data, length);
  jpeg_read_header(&decompressor, TRUE);
  // The marker reader stops right after the first scan's header.
  rest = {};
  rest.data = data;
  rest.length = length;
  rest.scanDataAt = MemorySourceOffset(&decompressor);
  LogMessage("(jpeg=%dx%dx%d)", static_cast<int>(decompressor.image_width),
             static_cast<int>(decompressor.image_height), decompressor.num_components);
#ifndef PICTILER_FUZZING
  if (decompressor.jpeg_color_space == JCS_CMYK || decompressor.jpeg_color_space == JCS_YCCK) {
    Warn(
        "%s holds a CMYK picture: its tiles take the first three of its four samples as red, "
        "green and blue, so the colours are wrong; convert it to RGB before packing (convert "
        "PICTURE.jpg -colorspace sRGB RGB.jpg)",
        image->name);
  }
#endif
  decompressor.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&decompressor);
  PhaseMark("decoder started");
  // A picture of several scans has been read to its end-of-image marker by now:
  // its rows come from coefficients in memory.
  rest.allRead = jpeg_input_complete(&decompressor);
  rest.singleHuffmanScan = !jpeg_has_multiple_scans(&decompressor) && !decompressor.arith_code;

  image->width = static_cast<int32_t>(decompressor.output_width);
  image->height = static_cast<int32_t>(decompressor.output_height);
  Reserve(&image->pixels, int64_t{image->width} * 3 * image->height, image->name);
  if (!image->pixels) {
    jpeg_destroy_decompress(&decompressor);
    printf("ERROR: not enough memory for a %dx%d picture\n", image->width, image->height);
    MarkOutputLineOpen(false);
    Explain("not enough memory for the %dx%d picture of %s (%lld MiB)", image->width, image->height,
            image->name, static_cast<long long>(int64_t{image->width} * 3 * image->height >> 20));
    FatalExit(1);
  }
  rowsInPicture = image->height;
  // The decoder fills the store on one thread alone; faulting its pages in
  // ahead of it on other CPUs takes the kernel's page clearing out of that thread.
  PrefaultAhead(image->pixels, static_cast<size_t>(int64_t{image->width} * 3 * image->height));
  PhaseMark("picture store faulting in");
}

bool JpegRestCannotFail() {
  if (rest.allRead) return true;
  return rest.singleHuffmanScan &&
         OnlyRestartMarkersUntilTheEnd(rest.data, rest.length, rest.scanDataAt);
}

void FinishJpegImage(PhotoImage* image) {
  ReadRows(image);
  FinishPrefaultAhead();
  PhaseMark("rows decoded");
  jpeg_finish_decompress(&decompressor);
  ProgressDecoding(-1);
  scanlineBuffer = nullptr;  // went with the image pool
  rowPointers[0] = nullptr;
  jpeg_destroy_decompress(&decompressor);
}

void WaitForJpegRows(int32_t rows) {
  if (rows > rowsInPicture) rows = rowsInPicture;
  if (rowsDecoded.load(std::memory_order_acquire) >= rows) return;
  std::unique_lock<std::mutex> hold(rowsMutex);
  for (;;) {
    // Asked for before the rows are looked at again: the decoder stores its
    // rows before it reads what is wanted, so one of the two sees the other.
    if (rows < rowsWanted.load()) rowsWanted.store(rows);
    if (rowsDecoded.load() >= rows) return;
    rowsChanged.wait(hold);
  }
}

int DecodeJpegImage(PhotoImage* image, const uint8_t* data, uint64_t length) {
  StartJpegImage(image, data, length);
  FinishJpegImage(image);
  return 1;
}
