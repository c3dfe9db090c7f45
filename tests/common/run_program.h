// Runs a program in a child process and collects what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
  std::string cwd;                 // empty: the current directory
  std::string stdinText;           // fed to standard input, then closed
  long addressSpaceLimit = 0;      // bytes, RLIMIT_AS; 0 leaves it alone
  long fileSizeLimit = 0;          // bytes, RLIMIT_FSIZE; 0 leaves it alone
  std::vector<std::string> env;    // extra NAME=VALUE entries
  int timeoutSeconds = 300;        // the child is killed after this
};

struct RunResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;     // the signal that ended it, 0 if none
  bool timedOut = false;
  std::string out;
  std::string err;
};

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// The pictiler binary of this build, run in dir with the given arguments.
RunResult RunPictiler(const std::string& dir, const std::vector<std::string>& args = {},
                      RunOptions options = {});

// The banner every run prints first.
extern const char* const kBanner;
