#include <cstdio>
#include <string>

#include "container/photo_container.h"
#include "driver/driver.h"
#include "fileio/fileio.h"
#include "support/terminal_text.h"

namespace {

// "photo_44" and the argument, its last four characters overwritten by ".cpg";
// a short argument lets the extension reach back into the prefix (x: photo.cpg).
std::string ContainerName(const char* argument) {
  std::string name = std::string("photo_44") + argument;
  name.replace(name.size() - 4, 4, ".cpg");
  return name;
}

}  // namespace

int RunPacking(const char* argument) {
  const int64_t length = FileLength(argument);
  if (length <= 0) {
    printf("ERROR: input file %s not found\n", ShownOn(stdout, argument).c_str());
    return 13;
  }
  const std::string container = ContainerName(argument);
  const std::string shown = ShownOn(stdout, container);
  printf("convert (%s) to (%s)=", ShownOn(stdout, argument).c_str(), shown.c_str());
  fflush(stdout);
  // The container is replaced whole or not at all (WriteWholeFile): no cut
  // one is left to be tiled later as if it were whole.
  if (!PackPhotoContainer(argument, length, container.c_str())) {
    printf("ERROR: cannot write %s\n", shown.c_str());
    return 15;
  }
  fputs("done\n", stdout);
  return 0;
}
