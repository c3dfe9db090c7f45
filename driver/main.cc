#include <csignal>
#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
  // Past a file size limit a write must come back short and be reported, not
  // end the process half-way through a tile file.
  signal(SIGXFSZ, SIG_IGN);
  // Sent to a file or a pipe, standard output is still written line by line, so
  // that what was printed before a kill is there to read.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  PrintBanner();
  const int code = argc > 1 && argv[1] ? RunPacking(argv[1]) : RunTiling();
  fflush(stdout);
  return code;
}
