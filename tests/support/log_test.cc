/*
 * Checks both destinations of LogMessage: the in-memory store and tm.log in the current directory.
 * The store and its fill position outlive a single test, so the tests that log first set the fill
 * with LogStoreSetFill. The fixture moves into its own scratch directory, which gives each test a
 * separate log file. Expected fills are worked out from message lengths, because a final line end
 * becomes a NUL in the store but stays a line end in the file.
 */
#include "support/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"

namespace {

// Taken before any test runs: the state the program starts with.
const uint32_t fillAtStart = LogStoreFill();
const bool storeZeroAtStart = std::all_of(LogStoreBytes(), LogStoreBytes() + kLogStoreSize,
                                          [](unsigned char b) { return b == 0; });

std::string StoreText(uint32_t from, uint32_t to) {
  return std::string(reinterpret_cast<const char*>(LogStoreBytes()) + from, to - from);
}

class LogTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  // Must stay below dir_: members are built in order of declaration, and the directory has to
  // exist before it is entered.
  ChangeDir cd_{dir_.path()};
  std::string LogFile() { return ReadFileText(dir_ / "tm.log"); }
};

TEST_F(LogTest, StartsZeroedWithFillAtTen) {
  EXPECT_EQ(fillAtStart, 10u);
  EXPECT_TRUE(storeZeroAtStart);
}

TEST_F(LogTest, StoresLinesAsNulTerminatedTextsAndAppendsThemToTheFile) {
  WriteFileText(dir_ / "tm.log", "earlier run\n");
  LogStoreSetFill(kLogStoreStart);
  LogMessage("JPEG ERROR=%s\n", "Bogus marker length");
  LogMessage("(jpeg=%dx%dx%d)", 1024, 512, 3);
  LogMessage("tmsystem:  ERROR, too many reserves\n");

  const std::string first = std::string("JPEG ERROR=Bogus marker length") + '\0';
  const std::string second = "(jpeg=1024x512x3)";
  const std::string third = std::string("tmsystem:  ERROR, too many reserves") + '\0';
  // The lengths are 31, 17 and 36, so the fill moves by 84. The second message has no line end and
  // therefore gets no counted NUL.
  const uint32_t end = kLogStoreStart + first.size() + second.size() + third.size();
  EXPECT_EQ(LogStoreFill(), end);
  EXPECT_EQ(StoreText(kLogStoreStart, end), first + second + third);
  EXPECT_EQ(LogFile(),
            "earlier run\nJPEG ERROR=Bogus marker length\n(jpeg=1024x512x3)tmsystem:  ERROR, too "
            "many reserves\n");
}

TEST_F(LogTest, MessageThatFillsTheStoreExactlyIsAppended) {
  LogStoreSetFill(19990);
  LogMessage("%s", "0123456789");
  // 19990 + 10 is exactly 20000, which still fits.
  EXPECT_EQ(LogStoreFill(), 20000u);
  EXPECT_EQ(StoreText(19990, 20000), "0123456789");

  LogMessage("x\n");
  // Two more bytes do not fit, so the store restarts: 9 bytes of "Overflow\n" plus 2 of the
  // message. The NUL after them is not counted.
  EXPECT_EQ(LogStoreFill(), 11u);
  EXPECT_EQ(StoreText(0, 12), std::string("Overflow\nx\n") + '\0');
}

TEST_F(LogTest, MessageThatDoesNotFitRestartsTheStoreWithLineEndsKept) {
  LogStoreSetFill(19990);
  LogMessage("%s\n", "abcdefghij");
  // Ten letters and a line end need 11 bytes, one too many from 19990. The new fill is 9 + 11 =
  // 20.
  EXPECT_EQ(LogStoreFill(), 20u);
  EXPECT_EQ(StoreText(0, 21), std::string("Overflow\nabcdefghij\n") + '\0');

  // The next message goes on over the NUL that ended the restarting one.
  LogMessage("next\n");
  // "next" and its NUL occupy 20 to 24. The file never receives the "Overflow" line.
  EXPECT_EQ(LogStoreFill(), 25u);
  EXPECT_EQ(StoreText(20, 25), std::string("next") + '\0');
  EXPECT_EQ(LogFile(), "abcdefghij\nnext\n");
}

TEST_F(LogTest, EmptyMessageChangesNothingButCreatesTheFile) {
  LogStoreSetFill(100);
  const std::string before = StoreText(0, kLogStoreSize);
  LogMessage("%s", "");
  EXPECT_EQ(LogStoreFill(), 100u);
  EXPECT_EQ(StoreText(0, kLogStoreSize), before);
  EXPECT_TRUE(FileExists(dir_ / "tm.log"));
  EXPECT_EQ(LogFile(), "");
}

TEST_F(LogTest, PercentSignsReachTheFileAsFormatted) {
  LogStoreSetFill(kLogStoreStart);
  // The text arrives as an argument and must not be used as a format again; its %s and %n would
  // then read arguments that do not exist.
  LogMessage("JPEG ERROR=%s\n", "file 100%d %s%n.jpg");
  EXPECT_EQ(LogFile(), "JPEG ERROR=file 100%d %s%n.jpg\n");
}

TEST_F(LogTest, UnopenableLogFileLeavesTheMessageInTheStore) {
  // A directory named tm.log makes opening the log file for writing fail.
  ASSERT_EQ(mkdir((dir_ / "tm.log").c_str(), 0755), 0);
  LogStoreSetFill(kLogStoreStart);
  LogMessage("kept %d\n", 7);
  EXPECT_EQ(LogStoreFill(), kLogStoreStart + 7);
  EXPECT_EQ(StoreText(kLogStoreStart, kLogStoreStart + 7), std::string("kept 7") + '\0');
}

TEST_F(LogTest, OverlongMessageIsCutAtTheLineCapacity) {
  const std::string longText(20000, 'q');
  LogStoreSetFill(kLogStoreStart);
  LogMessage("%s", longText.c_str());
  // One byte of the line buffer is left for the terminating NUL.
  const size_t kept = kLogLineSize - 1;
  EXPECT_EQ(LogStoreFill(), kLogStoreStart + kept);
  EXPECT_EQ(StoreText(kLogStoreStart, kLogStoreStart + kept), longText.substr(0, kept));
  EXPECT_EQ(LogFile(), longText.substr(0, kept));

  // Three of them do not fit in the store: the third restarts it.
  LogMessage("%s", longText.c_str());
  LogMessage("%s", longText.c_str());
  EXPECT_EQ(LogStoreFill(), 9 + kept);
  EXPECT_EQ(StoreText(0, 9), "Overflow\n");
}

}  // namespace
