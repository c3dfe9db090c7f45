// Machinery shared by the fuzz entries: a scratch folder per process, standard
// output captured in a file, fatal exits turned into results, the picture store
// given back after each run, and checks that crash loudly.
//
// The entries run in two settings: linked with libFuzzer (the fuzz build, where
// PICTILER_FUZZING lets a fatal exit jump back here), and in a forked child of the
// regression test (other builds, where a fatal exit ends that child).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Prints what failed (and detail, if any) to standard error and aborts: a crash
// for the fuzzer, a signal for the regression test.
[[noreturn]] void FuzzFail(const char* file, int line, const char* what, const std::string& detail);
#define FUZZ_CHECK(condition, detail) \
  ((condition) ? (void)0 : FuzzFail(__FILE__, __LINE__, #condition, (detail)))

// The first call creates a private folder under $TMPDIR (or /tmp), removed when
// the process exits, and makes its subfolder "run" the current directory. Every
// call empties "run" (and makes it the current directory again).
void EnterCleanScratch();
// Absolute path of a file beside "run" in the scratch folder.
std::string ScratchFile(const char* name);

// Points standard output at the emptied scratch file "stdout".
void CaptureStdout();
// What was printed since CaptureStdout.
std::string CapturedStdout();

inline constexpr int kBodyReturned = -1;
// Runs body(argument): kBodyReturned when it returned, or the code FatalExit was
// called with (fuzz build only; elsewhere a fatal exit ends the process).
int RunCatchingFatalExit(void (*body)(void*), void* argument);

// Gives back every block of the reservation table: the program keeps its picture
// store until the process ends, so a fuzzer would otherwise run out of slots.
void ReleaseAllReservations();

bool EndsWith(const std::string& text, const std::string& tail);

// Container buffers that the tiling run never gives back (by design: the process
// ends soon after). The fuzz build wraps UnpackPhotoContainer at link time to
// note each buffer here (unpacked_buffers.cc), so that the harness can free it
// after the run.
void NoteUnpackedBuffer(uint8_t* buffer);
// Frees every noted buffer; does nothing where the wrapper is not linked.
void FreeUnpackedBuffers();
