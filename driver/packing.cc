#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "container/photo_container.h"
#include "driver/driver.h"
#include "fileio/fileio.h"
#include "support/terminal.h"
#include "support/terminal_text.h"

namespace {

// "photo_", two count characters and ".cpg": the shortest name tiling takes.
constexpr size_t kShortestContainerName = 12;

// "photo_44" and the argument, its last four characters overwritten by ".cpg";
// a short argument lets the extension reach back into the prefix (x: photo.cpg).
std::string ContainerName(const char* argument) {
  std::string name = std::string("photo_44") + argument;
  name.replace(name.size() - 4, 4, ".cpg");
  return name;
}

// Why the argument has no positive length (errno as FileLength left it).
void ExplainNothingToPack(const char* argument, int64_t length, int reason) {
  if (!argument[0]) {
    Explain("the name of the picture to pack is empty");
  } else if (length == 0) {
    Explain("%s is empty: there is no picture in it to pack", argument);
  } else if (reason == EISDIR) {
    Explain("%s is a directory, not a picture file", argument);
  } else if (reason == ENODEV) {
    Explain("%s is not a regular file (a pipe, a device or a socket)", argument);
  } else if (reason == ENOENT && argument[0] == '-') {
    Explain("cannot read %s: %s (the options are --help and --version)", argument,
            strerror(reason));
  } else {
    Explain("cannot read %s: %s", argument, strerror(reason));
  }
}

// A container that tiling would never use: it stands in another folder, or its
// name is too short for the counts and ".cpg" (arguments of one to three
// characters, whose ".cpg" reaches back into "photo_44").
void WarnIfTilingCannotUse(const char* argument, const std::string& container) {
  if (container.find('/') != std::string::npos) {
    Warn(
        "%s is not in this folder, and tiling takes photo_*.cpg only from the folder it runs "
        "in; pack the picture from its own folder",
        container.c_str());
  } else if (container.compare(0, 6, "photo_") != 0) {
    Warn(
        "tiling will not find %s (it takes only photo_*.cpg): rename %s to %s.jpg, or to any "
        "name of four characters or more, and pack that",
        container.c_str(), argument, argument);
  } else if (container.size() < kShortestContainerName) {
    Warn(
        "tiling will refuse %s, a name too short for photo_, the two counts and .cpg: rename %s "
        "to %s.jpg, or to any name of four characters or more, and pack that",
        container.c_str(), argument, argument);
  }
}

}  // namespace

int RunPacking(const char* argument) {
  const int64_t length = FileLength(argument);
  if (length <= 0) {
    const int reason = errno;
    printf("ERROR: input file %s not found\n", ShownOn(stdout, argument).c_str());
    ExplainNothingToPack(argument, length, reason);
    return 13;
  }
  const std::string container = ContainerName(argument);
  const std::string shown = ShownOn(stdout, container);
  printf("convert (%s) to (%s)=", ShownOn(stdout, argument).c_str(), shown.c_str());
  fflush(stdout);
  // The container is replaced whole or not at all (WriteWholeFile): no cut
  // one is left to be tiled later as if it were whole.
  const PackResult packed = PackPhotoContainer(argument, length, container.c_str());
  const int reason = errno;
  if (packed == kNotRead) {
    printf("ERROR: cannot read %s\n", ShownOn(stdout, argument).c_str());
    if (reason == 0) {
      Explain(
          "cannot read %s: it holds fewer than the %lld bytes it had a moment before (did it "
          "change while being packed?); no container was written",
          argument, static_cast<long long>(length));
    } else {
      Explain("cannot read %s: %s; no container was written", argument, strerror(reason));
    }
    return 13;
  }
  if (packed != kPacked) {
    printf("ERROR: cannot write %s\n", shown.c_str());
    if (packed == kNoPackBuffer) {
      Explain("not enough memory to pack %s (%lld bytes)", argument,
              static_cast<long long>(length));
    } else {
      Explain("cannot write %s: %s", container.c_str(), strerror(reason));
    }
    return 15;
  }
  fputs("done\n", stdout);
  WarnIfTilingCannotUse(argument, container);
  return 0;
}
