#include <csignal>
#include <cstdio>

#include "driver/driver.h"
#include "support/terminal.h"

int main(int argc, char** argv) {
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
