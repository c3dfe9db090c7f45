/*
 * Prints a report for each tile file named on the command line, going on past those that cannot be
 * opened, and sums the outcomes up in one exit code.
 */
#include <cstdio>

#include "tools/cli_args.h"
#include "tools/commands.h"
#include "tools/info_report.h"
#include "tools/tile_view.h"
#include "tools/usage.h"

int RunInfoCommand(const std::vector<std::string>& words) {
  ParsedArgs args;
  int exitCode;
  if (!StartCommand("info", words, ArgSpec{}, &args, &exitCode)) return exitCode;
  std::string error;
  if (args.positionals.empty()) return UsageError("info", "no tile file given");

  exitCode = kExitOk;
  bool first = true;
  for (const std::string& path : args.positionals) {
    TileView view;
    if (!OpenTileView(path, &view, &error)) {
      // Flushing puts the reports printed so far ahead of the error message.
      std::fflush(stdout);
      ReportError("info", error);
      exitCode = kExitUsage;
      continue;
    }
    const std::string text = FormatTileInfo(path, view.layout);
    std::printf("%s%s", first ? "" : "\n", text.c_str());
    first = false;
    // A kExitUsage from an earlier file outranks kExitIncomplete and is kept.
    if (view.layout.verdict != TileVerdict::kWhole && exitCode == kExitOk) {
      exitCode = kExitIncomplete;
    }
    CloseTileView(&view);
  }
  return exitCode;
}
