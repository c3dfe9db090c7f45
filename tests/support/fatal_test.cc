/*
 * Checks in a death-test child that FatalExit ends with the given code and still writes out
 * buffered stdout.
 */
#include "support/fatal.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"

namespace {

void PrintThenFail(const char* path) {
  if (!freopen(path, "w", stdout)) exit(99);
  // Full buffering holds the 14 bytes in memory until something flushes them.
  setvbuf(stdout, nullptr, _IOFBF, 4096);
  fputs("pending output", stdout);
  FatalExit(3);
}

TEST(FatalExitTest, EndsWithTheCodeAndKeepsPrintedOutput) {
  ScratchDir dir;
  const std::string out = dir / "out.txt";
  EXPECT_EXIT(PrintThenFail(out.c_str()), ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(ReadFileText(out), "pending output");
}

}  // namespace
