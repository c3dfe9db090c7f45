// Ending the process on a fatal condition (a fatal JPEG error, no memory for a
// compressor working image). The normal build calls exit(code). The fuzz build
// (PICTILER_FUZZING) lets a harness install a handler that unwinds to it instead,
// so a fatal input does not end the fuzzer.
#pragma once

[[noreturn]] void FatalExit(int code);

#ifdef PICTILER_FUZZING
// The handler must not return (it longjmps back into the harness).
using FatalExitHandler = void (*)(int code);
void SetFatalExitHandler(FatalExitHandler handler);
#endif
