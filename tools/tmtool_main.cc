// tmtool: looks inside the tile files and photo containers pictiler writes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/usage.h"

namespace {

// One row of the dispatch table; run gets the words after the command name and returns the
// process's exit code.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& words);
};

constexpr Command kCommands[] = {
    {"info", RunInfoCommand},     {"png", RunPngCommand},   {"mosaic", RunMosaicCommand},
    {"unpack", RunUnpackCommand}, {"psnr", RunPsnrCommand},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("", "no command given");
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(ToolUsage(), stdout);
    return kExitOk;
  }
  // Starts at argv + 2, valid because argc is at least 2 here: "tmtool png a.tmt -o b.png" gives
  // {a.tmt, -o, b.png}, and a bare "tmtool info" an empty list.
  const std::vector<std::string> words(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (name == command.name) return command.run(words);
  }
  return UsageError("", "unknown command '" + name + "'");
}
