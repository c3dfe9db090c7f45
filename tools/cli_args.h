// The command-line words of one tmtool command: positional arguments, options
// with a value ("-o OUT", "--level N" or "--level=N") and flags.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ArgSpec {
  std::vector<std::string> valueOptions;  // e.g. "-o", "--level"
  std::vector<std::string> flags;         // e.g. "--compressed"; "--help" is always known
};

struct ParsedArgs {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  bool help;
};

// False with *error set for an unknown option, an option without its value or
// one given twice. A lone "-" and everything after "--" are positional.
bool ParseArgs(const std::vector<std::string>& words, const ArgSpec& shape, ParsedArgs* parsed,
               std::string* error);

bool HasFlag(const ParsedArgs& parsed, const std::string& flag);
// The option's value, or empty when absent.
std::string OptionValue(const ParsedArgs& parsed, const std::string& option);
// Parses a whole decimal number in 0..limit; false for anything else.
bool ParseCount(const std::string& text, int32_t limit, int32_t* value);
