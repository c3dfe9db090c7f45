/*
 * Runs the stored wait before anything else, then flushes stdout, so that printed text is out even
 * when the fuzz handler leaves by longjmp; exit is reached when no handler is installed.
 */
#include "support/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<FatalExitWait> fatalExitWait{nullptr};
#ifdef PICTILER_FUZZING
FatalExitHandler fatalExitHandler = nullptr;
#endif
}  // namespace

void SetFatalExitWait(FatalExitWait wait) {
  fatalExitWait.store(wait);
}

#ifdef PICTILER_FUZZING

void SetFatalExitHandler(FatalExitHandler handler) {
  fatalExitHandler = handler;
}
#endif

void FatalExit(int code) {
  if (const FatalExitWait wait = fatalExitWait.load()) wait();
  fflush(stdout);
#ifdef PICTILER_FUZZING
  if (fatalExitHandler) fatalExitHandler(code);
#endif
  exit(code);
}
