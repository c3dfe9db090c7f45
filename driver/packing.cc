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
    printf("ERROR: cannot write %s\n", container.c_str());
    return 15;
  }
  fputs("done\n", stdout);
  return 0;
}
