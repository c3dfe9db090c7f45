// Runs a program with standard error (and, if asked, standard output) on a
// pseudo-terminal, collecting everything written to the terminal, and tells
// what a terminal would show at the end.
#pragma once

#include <string>
#include <vector>

#include "common/run_program.h"

struct TerminalRunOptions {
  std::string cwd;
  bool stdoutOnTerminal = false;  // false: standard output goes to a pipe
  int columns = 100;              // the terminal's width
  std::vector<std::string> env;   // extra NAME=VALUE entries (TERM=xterm unless given)
  int timeoutSeconds = 300;
  // When the terminal has received this text, the program gets signalNumber once.
  std::string signalWhenSeen;
  int signalNumber = 0;
};

struct TerminalRunResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timedOut = false;
  std::string out;       // standard output, when it went to a pipe
  std::string terminal;  // every byte written to the terminal, line ends as "\r\n"
};

TerminalRunResult RunOnTerminal(const std::vector<std::string>& argv,
                                const TerminalRunOptions& options);

// What the screen holds once the bytes are shown: "\r\n" ends a line, "\r"
// returns to its start, "\033[K" erases from the cursor to the end of the line,
// other characters are put down at the cursor (overwriting). Lines that end in
// blanks keep them. Any other escape sequence is kept as text.
std::string ScreenText(const std::string& terminal);
