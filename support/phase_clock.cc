/*
 * Prints wall and CPU time for each mark, using one timeline that holds the switch and the start
 * time. The first mark of either kind builds it, so later changes to the environment have no
 * effect.
 */
#include "support/phase_clock.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double Seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Timeline {
  bool on;
  double start;
};

// Read once, at the first mark.
const Timeline& TheTimeline() {
  // A function-local static is initialised once even when several threads arrive together, so all
  // share one start.
  static const Timeline timeline = [] {
    const char* value = getenv("PICTILER_PHASES");
    return Timeline{value && *value && strcmp(value, "0") != 0, Seconds(CLOCK_MONOTONIC)};
  }();
  return timeline;
}

}  // namespace

void PhaseMark(const char* what) {
  const Timeline& timeline = TheTimeline();
  if (!timeline.on) return;
  fprintf(stderr, "phase %8.3f s wall %8.3f s cpu  %s\n", Seconds(CLOCK_MONOTONIC) - timeline.start,
          Seconds(CLOCK_PROCESS_CPUTIME_ID), what);
}

void PhaseMarkf(const char* format, ...) {
  // Tested before formatting, so that a disabled mark skips vsnprintf.
  if (!TheTimeline().on) return;
  char text[256];
  va_list args;
  va_start(args, format);
  // Descriptions beyond 255 characters are cut.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  PhaseMark(text);
}
