#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "container/photo_container.h"
#include "driver/driver.h"
#include "fileio/fileio.h"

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
    printf("ERROR: input file %s not found\n", argument);
    return 13;
  }
  const std::string container = ContainerName(argument);
  printf("convert (%s) to (%s)=", argument, container.c_str());
  fflush(stdout);
  if (!PackPhotoContainer(argument, length, container.c_str())) {
    // A cut container would be tiled later as if it were whole. Only a regular
    // file is removed: a link or device standing in its place is the user's.
    struct stat info;
    if (lstat(container.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(container.c_str());
    printf("ERROR: cannot write %s\n", container.c_str());
    return 15;
  }
  fputs("done\n", stdout);
  return 0;
}
