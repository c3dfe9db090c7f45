// A timeline of a run's phases on standard error, for measuring where the time
// goes. Off unless the environment variable PICTILER_PHASES is set to something
// other than "" or "0"; when off, PhaseMark costs one load and a branch and
// prints nothing. Standard output is never touched.
//
// Each mark prints one line
//   "phase %8.3f s wall %8.3f s cpu  %s\n"
// with the wall time since the first mark of the process (the clock starts at
// the first call, marks or not) and the CPU time of the whole process since it
// started. Marks may come from any thread; each line is written whole.
#pragma once

// what: a short description of the point reached, e.g. "picture decoded".
void PhaseMark(const char* what);

// PhaseMark with a printf-style description.
void PhaseMarkf(const char* format, ...) __attribute__((format(printf, 1, 2)));
