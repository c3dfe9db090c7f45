/*
 * Sorts command-line words into positionals, option values and flags by the lists in an ArgSpec,
 * then answers lookups on the result. ParseArgs goes through the words once from left to right and
 * stops at the first error, leaving in parsed what it had read so far.
 */
#include "tools/cli_args.h"

#include <algorithm>

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

bool ParseArgs(const std::vector<std::string>& words, const ArgSpec& shape, ParsedArgs* parsed,
               std::string* error) {
  *parsed = ParsedArgs{};
  bool onlyPositionals = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An empty word is positional too, being shorter than two characters.
    if (onlyPositionals || word.size() < 2 || word[0] != '-') {
      parsed->positionals.push_back(word);
      continue;
    }
    if (word == "--") {
      onlyPositionals = true;
      continue;
    }
    if (word == "--help" || word == "-h") {
      parsed->help = true;
      continue;
    }
    const size_t equals = word.find('=');
    // Without '=' the position is npos, and substr returns the whole word.
    const std::string name = word.substr(0, equals);
    if (Contains(shape.valueOptions, name)) {
      std::string value;
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (i + 1 < words.size()) {
        // The next word is taken whatever it looks like, so "-o --help" gives -o the value
        // "--help".
        value = words[++i];
      } else {
        *error = "option " + name + " needs a value";
        return false;
      }
      if (parsed->values.count(name) != 0) {
        *error = "option " + name + " given twice";
        return false;
      }
      parsed->values[name] = value;
    } else if (equals == std::string::npos && Contains(shape.flags, word)) {
      parsed->flags.push_back(word);
    } else {
      *error = "unknown option " + word;
      return false;
    }
  }
  return true;
}

bool HasFlag(const ParsedArgs& parsed, const std::string& flag) {
  return Contains(parsed.flags, flag);
}

std::string OptionValue(const ParsedArgs& parsed, const std::string& option) {
  // An option given as "--base=" yields an empty text as well; values.count tells it from an
  // absent one.
  auto it = parsed.values.find(option);
  return it == parsed.values.end() ? std::string() : it->second;
}

bool ParseCount(const std::string& text, int32_t limit, int32_t* value) {
  // Nine digits reach at most 999999999, which fits int32_t, so the loop cannot overflow. value is
  // written only on success.
  if (text.empty() || text.size() > 9) return false;
  int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > limit) return false;
  *value = n;
  return true;
}
