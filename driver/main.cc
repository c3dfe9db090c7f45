#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "driver/driver.h"
#include "support/terminal.h"

namespace {

// A standard descriptor the caller closed would be taken by the first file
// opened, and what is printed would land in a tile file: each is kept open on
// /dev/null instead (open takes the lowest free descriptor).
void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
        open("/dev/null", fd ? O_WRONLY : O_RDONLY) < 0) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptorsOpen();
  // A reader of standard output that stops early (`pictiler | head`) must not
  // end the run half-way through a tile file; the lines it no longer reads are
  // dropped, the tiles are all written.
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write must come back short and be reported, not
  // end the process half-way through a tile file.
  signal(SIGXFSZ, SIG_IGN);
  // Sent to a file or a pipe, standard output is still written line by line, so
  // that what was printed before a kill is there to read.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* argument = argc > 1 ? argv[1] : nullptr;
  if (argument && AnswerHelpOrVersion(argument)) return fflush(stdout) == 0 ? 0 : 1;
  if (!argument) ProgressBegin();
  PrintBanner();
  const int code = argument ? RunPacking(argument) : RunTiling();
  ProgressEnd();
  fflush(stdout);
  return code;
}
