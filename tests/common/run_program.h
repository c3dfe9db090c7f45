// Runs a program in a child process and collects what it printed and how it ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct RunOptions {
  std::string cwd;             // empty: the current directory
  std::string stdinText;       // fed to standard input, then closed
  long addressSpaceLimit = 0;  // bytes, RLIMIT_AS; 0 leaves it alone
  long fileSizeLimit = 0;      // bytes, RLIMIT_FSIZE; 0 leaves it alone
  // The child may run only on the last CPU it is allowed (the benchmarks pin
  // their one-core runs to the first).
  bool oneCpu = false;
  std::vector<std::string> env;  // extra NAME=VALUE entries
  int timeoutSeconds = 300;      // the child is killed after this
  // Interruption: signalNumber is sent once signalAfterMicroseconds have passed
  // or, when signalWhenExists is set, as soon as that path exists.
  int signalNumber = 0;  // 0: none
  long signalAfterMicroseconds = 0;
  std::string signalWhenExists;
  std::string stdoutFile;       // standard output goes to this file, not captured
  bool stdoutTerminal = false;  // a pseudo-terminal (raw mode) is standard output
  bool stdoutClosed = false;    // the program starts with no standard output at all
  bool stdoutUnread = false;    // a pipe nobody reads (writes fail, SIGPIPE as by default)
};

struct RunResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;     // the signal that ended it, 0 if none
  bool timedOut = false;
  bool signalSent = false;
  std::string out;
  std::string err;
};

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Waits for the child pid to end: its exit code, or the signal that ended it
// (each left as it was when the other applies).
void WaitForChild(pid_t pid, int* exitCode, int* signal);

// The pictiler binary of this build, run in dir with the given arguments.
RunResult RunPictiler(const std::string& dir, const std::vector<std::string>& args = {},
                      RunOptions options = {});

// The banner every run prints first.
extern const char* const kBanner;
