// The progress line, with standard error on a pseudo-terminal: drawn while the
// picture is decoded and tiled, rewritten in place, erased at the end, and never
// in the way of standard output, which stays byte for byte what a run without a
// terminal prints (also when both share the terminal and the screen is read).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <regex>

#include "common/terminal_run.h"
#include "e2e/hostile_outcome.h"
#include "e2e/tiling_fixture.h"

namespace {

// Every progress text drawn: what stands between a "\r" and the "\033[K" after it.
std::vector<std::string> DrawnTexts(const std::string& terminal) {
  std::vector<std::string> texts;
  const std::regex drawn("\r([^\r\n\033]+)\033\\[K");
  for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), drawn);
       it != std::sregex_iterator(); ++it) {
    texts.push_back((*it)[1]);
  }
  return texts;
}

bool Drew(const std::vector<std::string>& texts, const std::string& pattern) {
  const std::regex wanted(pattern);
  for (const std::string& text : texts)
    if (std::regex_match(text, wanted)) return true;
  return false;
}

class TerminalProgress : public testing::Test {
 protected:
  void Pack(const std::string& container, const Bytes& jpeg) {
    WriteFileBytes(dir_ / container, Packed(jpeg));
  }
  TerminalRunResult OnTerminal(bool stdoutToo, std::vector<std::string> env = {},
                               int columns = 100) {
    TerminalRunOptions options;
    options.cwd = dir_.path();
    options.stdoutOnTerminal = stdoutToo;
    options.env = std::move(env);
    options.columns = columns;
    const TerminalRunResult result = RunOnTerminal({PICTILER_BINARY}, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    return result;
  }
  // The same run without a terminal, in a copy of the folder as it was.
  RunResult Plain() {
    ScratchDir copy;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::copy(entry.path(), copy / entry.path().filename().string());
    return RunPictiler(copy.path());
  }

  ScratchDir dir_;
};

TEST_F(TerminalProgress, DecodingThenTilesThenErased) {
  Pack("photo_44hill.cpg", SmallJpeg(512, 512));
  const RunResult plain = Plain();
  ASSERT_EQ(plain.exitCode, 0);
  ASSERT_EQ(plain.err, "");

  const TerminalRunResult run = OnTerminal(false);

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, plain.out);
  const std::vector<std::string> texts = DrawnTexts(run.terminal);
  // Decoding may go on while the first tiles are made.
  EXPECT_TRUE(Drew(texts, "decoding [0-9]+%  (tiles [0-9]+ of 16  )?[0-9]+:[0-9]{2} elapsed"))
      << run.terminal;
  for (int done = 1; done <= 16; done++) {
    EXPECT_TRUE(Drew(texts, "(decoding [0-9]+%  )?tiles " + std::to_string(done) +
                                " of 16  [0-9]+:[0-9]{2} elapsed(  [0-9]+:[0-9]{2} left)?"))
        << done << "\n"
        << run.terminal;
  }
  // Nothing is left on the screen.
  EXPECT_TRUE(run.terminal.ends_with("\r\033[K")) << run.terminal;
  EXPECT_EQ(ScreenText(run.terminal), "");
}

TEST_F(TerminalProgress, SharedTerminalShowsExactlyStandardOutput) {
  Pack("photo_44hill.cpg", SmallJpeg(512, 256));
  const RunResult plain = Plain();
  ASSERT_EQ(plain.exitCode, 0);

  const TerminalRunResult run = OnTerminal(true);

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Drew(DrawnTexts(run.terminal), "tiles 16 of 16  .*")) << run.terminal;
  // Standard output's bytes reach the terminal unchanged (the terminal turns
  // line ends into "\r\n"), and once the progress line is erased the screen
  // holds standard output and nothing else.
  EXPECT_EQ(ScreenText(run.terminal), plain.out);
}

TEST_F(TerminalProgress, MessagesStandOnLinesOfTheirOwn) {
  // A picture that cannot be decoded: the reason comes after the unfinished
  // "loading" text, on a line of its own.
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  Pack("photo_44pic.cpg", png);
  const RunResult plain = Plain();
  ASSERT_EQ(plain.exitCode, 1);

  const TerminalRunResult run = OnTerminal(true);

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(ScreenText(run.terminal), plain.out + "\n" + plain.err);
}

TEST_F(TerminalProgress, WarningsDuringTheRunAreNotOverdrawn) {
  // 12 x 12 tiles: the warning about their size comes while the line is up.
  Pack("photo_44odd.cpg", SmallJpeg(48, 48));
  const RunResult plain = Plain();
  ASSERT_EQ(plain.exitCode, 0);
  ASSERT_NE(plain.err, "");

  const TerminalRunResult run = OnTerminal(true);

  const size_t tiling = plain.out.find("tiling=(12x12)\n");
  ASSERT_NE(tiling, std::string::npos);
  const size_t after = tiling + strlen("tiling=(12x12)\n");
  EXPECT_EQ(ScreenText(run.terminal),
            plain.out.substr(0, after) + plain.err + plain.out.substr(after));
}

// Names in messages are escaped on a terminal as on standard output: a bell or
// an escape sequence in a container's name reaches the screen as text.
TEST_F(TerminalProgress, NamesInMessagesAreEscapedOnATerminal) {
  Pack("photo_+4\a\033[2J.cpg", SmallJpeg(64, 64));
  const TerminalRunResult run = OnTerminal(false);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.terminal.find("pictiler: warning: photo_+4\\007\\033[2J.cpg asks for -5 columns"),
            std::string::npos)
      << run.terminal;
  EXPECT_EQ(run.terminal.find('\a'), std::string::npos);
  EXPECT_EQ(run.terminal.find("\033[2J"), std::string::npos);
}

// Interrupted at the terminal, the run removes its unfinished file and takes
// the progress line with it.
TEST_F(TerminalProgress, InterruptedRunLeavesNoProgressLine) {
  Pack("photo_88big.cpg", SmallJpeg(4096, 4096));
  TerminalRunOptions options;
  options.cwd = dir_.path();
  options.signalWhenSeen = "tiles 2 of 64";
  options.signalNumber = SIGINT;
  const TerminalRunResult run = RunOnTerminal({PICTILER_BINARY}, options);
  if (run.exitCode == 0) GTEST_SKIP() << "the run was over before the signal came";
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_TRUE(run.terminal.ends_with("\r\033[K")) << run.terminal;
  EXPECT_EQ(ScreenText(run.terminal), "");
}

TEST_F(TerminalProgress, NeverWiderThanTheTerminal) {
  Pack("photo_44hill.cpg", SmallJpeg(256, 256));
  const TerminalRunResult run = OnTerminal(false, {}, 20);
  const std::vector<std::string> texts = DrawnTexts(run.terminal);
  ASSERT_FALSE(texts.empty());
  for (const std::string& text : texts) EXPECT_LE(text.size(), 19u) << text;
}

TEST_F(TerminalProgress, NothingOnADumbTerminalOrWhenPacking) {
  Pack("photo_44hill.cpg", SmallJpeg(256, 256));
  const TerminalRunResult dumb = OnTerminal(false, {"TERM=dumb"});
  EXPECT_EQ(dumb.exitCode, 0);
  EXPECT_EQ(dumb.terminal, "");

  WriteFileBytes(dir_ / "pic.jpg", SmallJpeg(256, 256));
  TerminalRunOptions options;
  options.cwd = dir_.path();
  const TerminalRunResult packing = RunOnTerminal({PICTILER_BINARY, "pic.jpg"}, options);
  EXPECT_EQ(packing.exitCode, 0);
  EXPECT_EQ(packing.terminal, "");
}

}  // namespace
