#include "support/fatal.h"

#include <cstdio>
#include <cstdlib>

#ifdef PICTILER_FUZZING
namespace {
FatalExitHandler fatalExitHandler = nullptr;
}  // namespace

void SetFatalExitHandler(FatalExitHandler handler) {
  fatalExitHandler = handler;
}
#endif

void FatalExit(int code) {
  fflush(stdout);
#ifdef PICTILER_FUZZING
  if (fatalExitHandler) fatalExitHandler(code);
#endif
  exit(code);
}
