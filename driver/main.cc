#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
  PrintBanner();
  const int code = argc > 1 && argv[1] ? RunPacking(argv[1]) : RunTiling();
  fflush(stdout);
  return code;
}
