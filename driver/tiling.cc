#include <cstdint>
#include <cstdio>
#include <string>

#include "container/jpeg_decode.h"
#include "container/photo_container.h"
#include "driver/driver.h"
#include "driver/tile_loop.h"
#include "fileio/fileio.h"
#include "support/terminal_text.h"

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

}  // namespace

int RunTiling() {
  const char* names = ListFiles("photo_*.cpg", 1, 1);
  const std::string container = names ? names : "";
  int64_t length = container.empty() ? -1 : FileLength(container.c_str());
  if (length <= 0) {
    printf("ERROR: input file photo_xx*.cpg not found\n");
    return 14;
  }
  const std::string shown = ShownOn(stdout, container);
  if (container.size() < kShortestContainerName) {
    printf("ERROR: container name %s is too short\n", shown.c_str());
    return 14;
  }
  // Read before its length is printed: packing may replace the container at
  // any time, and the length shown is that of the bytes tiled. Unpacked before
  // the "loading" text so that a failure stands on a line of its own.
  const uint8_t* data = UnpackPhotoContainer(container.c_str(), &length);
  if (length <= 0) {
    printf("ERROR: input file photo_xx*.cpg not found\n");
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
    return 1;
  }
  printf("loading cpg=(%s) ", shown.c_str());
  DecodeJpegImage(&picture, data, static_cast<uint64_t>(length));
  printf("(width=%d) (height=%d)\n", picture.width, picture.height);

  if (!TileGridFits(picture.width, picture.height, columns, rows)) {
    printf("ERROR: cannot cut a %dx%d picture into %d columns and %d rows\n", picture.width,
           picture.height, columns, rows);
    return 16;
  }
  const int32_t notWritten = WriteTiles(picture, columns, rows, baseName);
  if (notWritten > 0) {
    printf("ERROR: %d tile files not written\n", notWritten);
    return 15;
  }
  printf("done\n");
  return 0;
}
