// Ending the process on a fatal condition (a fatal JPEG error, no memory for a
// compressor working image). The normal build calls exit(code). The fuzz build
// (PICTILER_FUZZING) lets a harness install a handler that unwinds to it instead,
// so a fatal input does not end the fuzzer.
#pragma once

[[noreturn]] void FatalExit(int code);

// Work FatalExit waits for before the process ends (a thread still writing
// memory the exit would free); null for none. Set and cleared by the thread
// that starts and ends that work.
using FatalExitWait = void (*)();
void SetFatalExitWait(FatalExitWait wait);

#ifdef PICTILER_FUZZING
// The handler must not return (it longjmps back into the harness).
using FatalExitHandler = void (*)(int code);
void SetFatalExitHandler(FatalExitHandler handler);
#endif
