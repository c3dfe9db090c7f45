/*
 * Checks which paths OpenOutputFile opens, which it puts under guard, and what happens to a
 * guarded file when the process ends. An open yields a descriptor and a guard; ReleaseOutputFile
 * marks the file as finished, after which it survives. Endings by signal or exit run in death-test
 * children through WriteGuardedThen, and the parent then looks at what is left on disk.
 */
#include "support/output_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"

namespace {

class OutputGuardTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string Path(const std::string& name) { return dir_ / name; }
};

TEST_F(OutputGuardTest, OpensWhatCanBeWrittenAndRefusesTheRest) {
  WriteFileText(Path("old"), "old bytes");
  // Link targets are relative to the link's own directory, so "old" means the file beside it.
  std::filesystem::create_symlink("old", Path("link"));
  std::filesystem::create_symlink("missing", Path("dangling"));
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  struct Case {
    std::string name;
    OutputOpen how;
    int error;  // 0: opens
    bool guarded;
  } cases[] = {
      {Path("new"), OutputOpen::Truncate, 0, true},
      {Path("old"), OutputOpen::Append, 0, true},
      {Path("link"), OutputOpen::Truncate, 0, false},  // the link's file is not removed
      {Path("dangling"), OutputOpen::Truncate, ENOENT, false},
      {Path("dangling"), OutputOpen::Append, ENOENT, false},
      {Path("pipe"), OutputOpen::Truncate, ENXIO, false},
      {Path("old"), OutputOpen::Exclusive, EEXIST, false},
      {Path("no/folder"), OutputOpen::Truncate, ENOENT, false},
      {"/dev/null", OutputOpen::Truncate, 0, false},
  };
  // The order matters: "old" gets its "!" appended first and is later emptied through the link,
  // which leaves the single "!" checked below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutputFile file = OpenOutputFile(c.name.c_str(), c.how, true);
    if (c.error != 0) {
      EXPECT_EQ(file.fd, -1);
      EXPECT_EQ(errno, c.error);
    } else {
      ASSERT_GE(file.fd, 0);
      // A pipe without a reader gives ENXIO only on a non-blocking open, but the descriptor handed
      // back must block normally.
      EXPECT_EQ(fcntl(file.fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_EQ(write(file.fd, "!", 1), 1);
      close(file.fd);
    }
    EXPECT_EQ(file.guard >= 0, c.guarded);
    // Also called with the negative guard of refused or unguarded files, which must be accepted.
    ReleaseOutputFile(file.guard);
  }
  // Opening the dangling link must not create its target.
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_EQ(ReadFileText(Path("old")), "!");  // appended "!", then emptied through the link
  EXPECT_EQ(ReadFileText(Path("new")), "!");
}

// Opens name guarded, writes to it, then ends as end() says.
void WriteGuardedThen(const std::string& name, bool release, void (*end)()) {
  const OutputFile file = OpenOutputFile(name.c_str(), OutputOpen::Truncate, true);
  // _exit skips exit handlers, so a setup failure shows as 90 or 91 without any cleanup. 92 means
  // that end() returned.
  if (file.fd < 0 || file.guard < 0) _exit(90);
  if (write(file.fd, "part", 4) != 4) _exit(91);
  if (release) ReleaseOutputFile(file.guard);
  end();
  _exit(92);
}

TEST_F(OutputGuardTest, SignalsRemoveTheFileAndEndTheProcess) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    // Static, because a lambda passed as a plain function pointer cannot capture; the child
    // inherits the value set here.
    static int raised;
    raised = signalNumber;
    // The process must die by the signal itself, so that its parent sees the true cause, not an
    // ordinary exit code.
    EXPECT_EXIT(WriteGuardedThen(Path("cut"), false, [] { raise(raised); }),
                ::testing::KilledBySignal(signalNumber), "");
    EXPECT_FALSE(FileExists(Path("cut")));
    EXPECT_EXIT(WriteGuardedThen(Path("whole"), true, [] { raise(raised); }),
                ::testing::KilledBySignal(signalNumber), "");
    EXPECT_EQ(ReadFileText(Path("whole")), "part");
  }
}

TEST_F(OutputGuardTest, ExitRemovesTheFileAndNamesIt) {
  // exit, unlike _exit, runs the exit handlers. The anchored pattern requires the removal message
  // to be all of stderr.
  EXPECT_EXIT(WriteGuardedThen(Path("cut"), false, [] { exit(1); }), ::testing::ExitedWithCode(1),
              "^removed unfinished file .*/cut\n$");
  EXPECT_FALSE(FileExists(Path("cut")));
}

// nohup's SIGHUP stays ignored: the run goes on and ends as it would.
TEST_F(OutputGuardTest, IgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        WriteGuardedThen(Path("kept"), true, [] {
          // Returns because the signal is ignored, so exit(7) is reached; installing a handler
          // over SIG_IGN would end the child here.
          raise(SIGHUP);
          exit(7);
        });
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(ReadFileText(Path("kept")), "part");
}

}  // namespace
