// Help texts of tmtool and its commands, and the usage error every command
// reports the same way.
#pragma once

#include <string>
#include <vector>

#include "tools/cli_args.h"

inline constexpr int kExitOk = 0;
inline constexpr int kExitIncomplete = 1;  // a file not whole, a tile missing, output not written
inline constexpr int kExitUsage = 2;       // bad command line, or an input that is not usable

// The overview printed by "tmtool --help" and after a wrong command.
const char* ToolUsage();
// The help of one command, or null when there is no such command.
const char* CommandUsage(const std::string& command);

// Prints "tmtool COMMAND: MESSAGE" and the command's usage (the tool's for an
// empty command) on standard error; returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);
// Prints "tmtool COMMAND: MESSAGE" on standard error.
void ReportError(const std::string& command, const std::string& message);

// Parses a command's words. False when the command is done already: --help was
// printed (*exitCode 0) or a usage error reported (*exitCode 2).
bool StartCommand(const std::string& command, const std::vector<std::string>& words,
                  const ArgSpec& shape, ParsedArgs* args, int* exitCode);
