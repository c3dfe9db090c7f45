/*
 * Lets the program run again and again inside one process, with process-wide state for the scratch
 * folder's path and, in the fuzz build, the jump target and code of a fatal exit.
 * EnterCleanScratch has to come first, because the capture file's path is built from the root it
 * sets. An entry then starts the capture, runs its body through RunCatchingFatalExit, reads the
 * output back and releases the reservations. The state is plain static data, so only one run may
 * be under way at a time.
 */
#include "fuzz/entries/fuzz_support.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef PICTILER_FUZZING
#include <sanitizer/common_interface_defs.h>
#endif

#include "support/fatal.h"
#include "support/reserve.h"

namespace {

std::string scratchRoot;

// Runs from atexit, which abort skips, so the folder survives a failed check.
void RemoveScratch() {
  if (scratchRoot.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(scratchRoot, ignored);
}

#ifdef PICTILER_FUZZING
jmp_buf* fatalTarget = nullptr;
int fatalCode = 0;

[[noreturn]] void JumpBackFromFatalExit(int code) {
  // The code travels beside the jump, since longjmp turns a value of 0 into 1.
  fatalCode = code;
  longjmp(*fatalTarget, 1);
}
#endif

}  // namespace

void FuzzFail(const char* file, int line, const char* what, const std::string& detail) {
  std::string message = std::string(file) + ":" + std::to_string(line) + ": check failed: " + what;
  if (!detail.empty()) message += "\n" + detail;
#ifdef PICTILER_FUZZING
  // The fuzzer may have closed standard error for the program; the sanitizer's
  // report channel stays open.
  __sanitizer_report_error_summary(message.c_str());
#else
  fprintf(stderr, "%s\n", message.c_str());
  fflush(stderr);
#endif
  abort();
}

void EnterCleanScratch() {
  if (scratchRoot.empty()) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pictiler-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so the string holds the real path afterwards.
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, pattern);
    scratchRoot = pattern;
    std::filesystem::create_directory(scratchRoot + "/run");
    atexit(RemoveScratch);
  }
  const std::string run = scratchRoot + "/run";
  FUZZ_CHECK(chdir(run.c_str()) == 0, run);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(run, error)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::string ScratchFile(const char* name) {
  return scratchRoot + "/" + name;
}

void CaptureStdout() {
  fflush(stdout);
  FUZZ_CHECK(freopen(ScratchFile("stdout").c_str(), "w", stdout) != nullptr, "stdout");
}

std::string CapturedStdout() {
  // Text still in the stdio buffer would otherwise be absent from the file read next.
  fflush(stdout);
  std::ifstream in(ScratchFile("stdout"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunCatchingFatalExit(void (*body)(void*), void* argument) {
#ifdef PICTILER_FUZZING
  jmp_buf target;
  // The jump target lives in this frame, so both ways out clear it and the handler; a later fatal
  // exit would otherwise jump into a frame that is gone.
  fatalTarget = &target;
  SetFatalExitHandler(JumpBackFromFatalExit);
  if (setjmp(target) != 0) {
    SetFatalExitHandler(nullptr);
    fatalTarget = nullptr;
    return fatalCode;
  }
  body(argument);
  SetFatalExitHandler(nullptr);
  fatalTarget = nullptr;
#else
  body(argument);
#endif
  return kBodyReturned;
}

void ReleaseAllReservations() {
  for (int i = 0; i < kReservationSlots && LiveReservations() > 0; ++i) {
    const ReservationSlotView slot = ReservationSlot(i);
    if (!slot.block) continue;
    // A negative size reserves nothing: the known block is given back and the
    // variable left null (the refusal is logged into the scratch folder).
    auto* block = static_cast<unsigned char*>(const_cast<void*>(slot.block));
    Reserve(&block, -1, "");
  }
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
