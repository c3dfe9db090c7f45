/*
 * Keeps the help texts in one table and routes parse errors and help requests to them.
 * StartCommand parses a command's words and, on failure, hands the message to UsageError, which
 * prints it through ReportError and then the help that CommandUsage finds. Requested help goes to
 * standard output, while errors and the usage after them go to standard error.
 */
#include "tools/usage.h"

#include <cstdio>

namespace {

struct CommandHelp {
  const char* name;
  const char* text;
};

// Names are matched exactly, case included. This table is separate from the dispatch table in
// tmtool_main.cc, so a new command needs a row in both.
constexpr CommandHelp kCommands[] = {
    {"info",
     "usage: tmtool info FILE...\n"
     "Prints each tile file's header, kind, level chain (size and offset of every level)\n"
     "and verdict: whole, header only, truncated or longer than expected.\n"
     "Exit code 0 when every file is whole, 1 otherwise, 2 when a file is not a tile file.\n"},
    {"png",
     "usage: tmtool png FILE -o OUT.png [--level N]\n"
     "Writes one level of a tile file as a PNG picture; DXT1 levels are decoded.\n"
     "N counts the levels in the file: 0 (the default) is the first level the file holds.\n"},
    {"mosaic",
     "usage: tmtool mosaic [DIR] -o OUT.png [--base NAME] [--compressed] [--level N]\n"
     "Puts the tiles BASE<column><row>.tmt of DIR (default .) back together into one\n"
     "picture; --compressed takes the BASE<column><row>c.tmt files. N is the tiles' own\n"
     "mip level (0 = full tiles); the default is the largest level every row holds\n"
     "(2, or 1 for a single row). Tiles that are missing or do not hold the level are\n"
     "drawn magenta and listed on standard error. Grids up to 10 x 10 (one digit each).\n"
     "Exit code 0 when every tile was drawn, 1 when some were missing.\n"},
    {"unpack",
     "usage: tmtool unpack CONTAINER -o OUT.jpg\n"
     "Deciphers a photo container with this build's key and writes the picture without\n"
     "its zero padding (it ends at its last FFD9 marker). Exit code 1 when the result\n"
     "is not a JPEG picture (another key, or not a container).\n"},
    {"psnr",
     "usage: tmtool psnr FILE_PLAIN FILE_COMPRESSED\n"
     "Prints the PSNR (RGB, peak 255) of every DXT1 level against the plain level of the\n"
     "same size. Exit code 1 when there is nothing to compare or a file is not whole.\n"},
};

}  // namespace

const char* ToolUsage() {
  return "usage: tmtool COMMAND [ARGS]   (tmtool COMMAND --help for more)\n"
         "Looks inside the tile files and photo containers that pictiler writes.\n"
         "  info FILE...                       header, level chain and verdict of tile files\n"
         "  png FILE -o OUT.png [--level N]    one level of a tile file as a PNG\n"
         "  mosaic [DIR] -o OUT.png [--base NAME] [--compressed] [--level N]\n"
         "                                     the tiles of one run put together\n"
         "  unpack CONTAINER -o OUT.jpg        the picture inside a photo container\n"
         "  psnr FILE_PLAIN FILE_COMPRESSED    PSNR of the DXT1 levels against the plain ones\n";
}

const char* CommandUsage(const std::string& command) {
  for (const CommandHelp& help : kCommands) {
    if (command == help.name) return help.text;
  }
  return nullptr;
}

int UsageError(const std::string& command, const std::string& message) {
  ReportError(command, message);
  // Null for an empty or unknown command, which then gets the tool's overview instead.
  // UsageError("png", ...) prints the png help, UsageError("", ...) the list of commands.
  const char* usage = CommandUsage(command);
  std::fputs(usage != nullptr ? usage : ToolUsage(), stderr);
  return kExitUsage;
}

void ReportError(const std::string& command, const std::string& message) {
  // The second %s is the space before the command, left out when the command is empty: "tmtool: no
  // command given" against "tmtool info: ...".
  std::fprintf(stderr, "tmtool%s%s: %s\n", command.empty() ? "" : " ", command.c_str(),
               message.c_str());
}

// Sets *exitCode only when it returns false; after true the caller goes on with args and picks its
// own code.
bool StartCommand(const std::string& command, const std::vector<std::string>& words,
                  const ArgSpec& shape, ParsedArgs* args, int* exitCode) {
  std::string error;
  if (!ParseArgs(words, shape, args, &error)) {
    *exitCode = UsageError(command, error);
    return false;
  }
  if (args->help) {
    // There is no fallback to ToolUsage here as in UsageError, so command must have a row in
    // kCommands: fputs must not be given null.
    std::fputs(CommandUsage(command.c_str()), stdout);
    *exitCode = kExitOk;
    return false;
  }
  return true;
}
