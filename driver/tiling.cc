#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "container/jpeg_decode.h"
#include "container/photo_container.h"
#include "driver/driver.h"
#include "driver/tile_loop.h"
#include "fileio/fileio.h"
#include "support/fatal.h"
#include "support/phase_clock.h"
#include "support/reserve.h"
#include "support/terminal.h"
#include "support/terminal_text.h"
#include "support/worker_pool.h"
#include "tiles/compressor.h"

namespace {

// "photo_", the two count characters and ".cpg".
constexpr size_t kShortestContainerName = 12;
constexpr size_t kCountsAt = 6;
constexpr size_t kBaseNameAt = 8;
constexpr size_t kExtensionLength = 4;

// A count is the character's code minus that of '0', the character read as signed.
int32_t CountFromCharacter(char c) {
  return static_cast<signed char>(c) - '0';
}

// Why no container could be taken (errno as FileLength left it).
void ExplainNoContainer(const std::string& container, int64_t length, int reason) {
  if (container.empty()) {
    Explain("no photo_*.cpg in this folder; pack a picture first (pictiler PICTURE.jpg)");
    return;
  }
  const char* name = container.c_str();
  const char* only = "the first photo_*.cpg in byte order, the only one tiled";
  if (length == 0) {
    Explain("took %s, %s: it is empty; remove or rename it", name, only);
  } else if (reason == EISDIR) {
    Explain("took %s, %s: it is a directory; rename it", name, only);
  } else if (reason == ENODEV) {
    Explain("took %s, %s: it is not a regular file; rename it", name, only);
  } else {
    Explain("took %s, %s: cannot read it: %s", name, only, strerror(reason));
  }
}

// The container's name with every count that cannot cut the picture (0, below
// 0 or beyond the side) replaced by a digit that can: 4, or 1 for a side below 4.
std::string WithWorkingCounts(std::string container, const PhotoImage& picture, int32_t columns,
                              int32_t rows) {
  const auto fix = [](size_t at, int32_t count, int32_t side, std::string* name) {
    if (count > 0 && side / count > 0) return;
    (*name)[at] = side >= 4 ? '4' : '1';
  };
  fix(kCountsAt, columns, picture.width, &container);
  fix(kCountsAt + 1, rows, picture.height, &container);
  return container;
}

struct PictureDecode {
  std::thread thread;  // runs FinishJpegImage; not joinable when it ran here
  bool rowsMayBeUsedEarly = false;
};

// The decode of the picture being tiled, for FatalExit: a fatal end on another
// thread (a compressor out of memory) waits for it, so that the exit never frees
// what the decoder still writes. The decoder waits for nothing, so this ends.
PictureDecode* runningDecode = nullptr;

void FinishDecode(PictureDecode* decode) {
  if (decode->thread.joinable() && decode->thread.get_id() != std::this_thread::get_id()) {
    EndFillingHold();
    decode->thread.join();
  }
}

// On one CPU the decoder fills the picture no further than the row of tiles
// being written: each row of tiles is decoded into the memory the row before
// gave back, while it is still warm, instead of into fresh pages (the kernel
// clears every page it hands out for the first time, which costs more than the
// decode itself writing it).
int64_t heldRowBytes = 0;

void LetDecoderFill(int32_t rows) {
  LetFillingReach(static_cast<size_t>(rows * heldRowBytes));
}

// Joins the decode and forgets it, so that a later fatal end (the fuzz build
// goes on after one) never waits for a decode that has gone.
void EndDecode(PictureDecode* decode) {
  SetFatalExitWait(nullptr);
  runningDecode = nullptr;
  FinishDecode(decode);
}

void FinishRunningDecode() {
  if (runningDecode) EndDecode(runningDecode);
}

// Starts FinishJpegImage on a thread of its own when nothing it still reads can
// end the process; otherwise (or when no thread can be had) runs it here, so
// that a fatal library error ends the process on this thread, before any tile.
void DecodeInBackground(PictureDecode* decode, PhotoImage* picture, int32_t heldRows) {
  if (JpegRestCannotFail()) {
    if (heldRows > 0) HoldFillingBelow(static_cast<size_t>(heldRows * heldRowBytes));
    try {
      decode->thread = std::thread(FinishJpegImage, picture);
      decode->rowsMayBeUsedEarly = true;
      runningDecode = decode;
      SetFatalExitWait(FinishRunningDecode);
      return;
    } catch (const std::system_error&) {
      EndFillingHold();
    }
  }
  FinishJpegImage(picture);
}

// The compressor's last word for want of memory: why, and the file whose call ran short.
void ExplainShortOfMemory() {
  ExplainPreparedThen(ShortOfMemoryLine());
}

}  // namespace

int RunTiling() {
  PhaseMark("start");
  const int keepExtensions = 1;
  const int sorted = 1;
  const char* names = ListFiles("photo_*.cpg", keepExtensions, sorted);
  const std::string container = names ? names : "";
  int64_t length = container.empty() ? -1 : FileLength(container.c_str());
  if (length <= 0) {
    const int reason = errno;
    printf("ERROR: input file photo_xx*.cpg not found\n");
    ExplainNoContainer(container, length, reason);
    return 14;
  }
  const std::string shown = ShownOn(stdout, container);
  if (container.size() < kShortestContainerName) {
    printf("ERROR: container name %s is too short\n", shown.c_str());
    Explain(
        "took %s, the first photo_*.cpg in byte order: its name is too short for photo_, the "
        "two counts and .cpg; rename it, e.g. to photo_44hill.cpg",
        container.c_str());
    return 14;
  }
  // Read before its length is printed: packing may replace the container at
  // any time, and the length shown is that of the bytes tiled. Unpacked before
  // the "loading" text so that a failure stands on a line of its own.
  const uint8_t* data = UnpackPhotoContainer(container.c_str(), &length);
  if (length <= 0) {
    const int reason = errno;
    printf("ERROR: input file photo_xx*.cpg not found\n");
    ExplainNoContainer(container, length, reason);
    return 14;
  }
  const int32_t columns = CountFromCharacter(container[kCountsAt]);
  const int32_t rows = CountFromCharacter(container[kCountsAt + 1]);
  printf("filein=(%s) (%lld) (%dx%d)\n", shown.c_str(), static_cast<long long>(length), columns,
         rows);
  const std::string baseName =
      container.substr(kBaseNameAt, container.size() - kBaseNameAt - kExtensionLength);
  printf("fileout=(%s)\n", ShownOn(stdout, baseName).c_str());

  PhotoImage picture = {};
  snprintf(picture.name, sizeof picture.name, "%s", container.c_str());
  picture.pixels = nullptr;

  if (!data) {
    printf("ERROR: not enough memory for %s\n", shown.c_str());
    Explain("not enough memory to read %s (%lld bytes)", container.c_str(),
            static_cast<long long>(length));
    return 1;
  }
  PhaseMark("container read and deciphered");
  ProgressShowOutput();
  printf("loading cpg=(%s) ", shown.c_str());
  MarkOutputLineOpen(true);
  StartJpegImage(&picture, data, static_cast<uint64_t>(length));
  // The rows are decoded on a thread of their own. Tiles are cut from them as
  // they come only when nothing the decoder still reads can end the process;
  // otherwise the whole picture is decoded first, so that a fatal error leaves
  // standard output at the "loading" text and no tile file touched.
  PictureDecode decode;
  const bool held =
      AvailableCpus() == 1 && TileGridFits(picture.width, picture.height, columns, rows);
  heldRowBytes = int64_t{picture.width} * 3;
  DecodeInBackground(&decode, &picture, held ? picture.height / rows : 0);
  PhaseMark(decode.rowsMayBeUsedEarly ? "tiling while decoding" : "decoded, tiling");
  printf("(width=%d) (height=%d)\n", picture.width, picture.height);
  MarkOutputLineOpen(false);

  if (!TileGridFits(picture.width, picture.height, columns, rows)) {
    printf("ERROR: cannot cut a %dx%d picture into %d columns and %d rows\n", picture.width,
           picture.height, columns, rows);
    Explain(
        "%s asks for %d columns and %d rows, which cannot cut a %dx%d picture (each count "
        "must be at least 1 and at most the picture's side); rename it, e.g. to %s",
        container.c_str(), columns, rows, picture.width, picture.height,
        WithWorkingCounts(container, picture, columns, rows).c_str());
    fflush(stdout);
    EndDecode(&decode);
    return 16;
  }
  // The compressor's end for want of memory comes where allocating may fail.
  PrepareExplanation(
      "not enough memory to compress the %dx%d tiles of %s; more columns and rows give smaller "
      "tiles, which need less",
      picture.width / columns, picture.height / rows, container.c_str());
  SetCompressorOutOfMemoryNote(ExplainShortOfMemory);
  const bool releaseTiledRows = true;
  const int32_t notWritten = WriteTiles(
      picture, columns, rows, baseName, decode.rowsMayBeUsedEarly ? WaitForJpegRows : nullptr,
      releaseTiledRows, held && decode.rowsMayBeUsedEarly ? LetDecoderFill : nullptr);
  EndDecode(&decode);
  if (columns < 0 || rows < 0) {
    Warn(
        "%s asks for %d columns and %d rows (a character before 0 gives a negative count), so "
        "no tile was written; rename it, e.g. to %s",
        container.c_str(), columns, rows,
        WithWorkingCounts(container, picture, columns, rows).c_str());
  }
  if (notWritten > 0) {
    printf("ERROR: %d tile files not written\n", notWritten);
    return 15;
  }
  printf("done\n");
  PhaseMark("done");
  return 0;
}
