/*
 * Turns one level of a tile file into a PNG. Arguments are checked before the file is opened; the
 * view's layout then tells where the level lies, and its rows are fetched one at a time as the PNG
 * writer asks for them. Once the view is open, failures set exitCode instead of returning, so
 * control reaches the CloseTileView call at the end.
 */
#include <cstdio>

#include "tools/cli_args.h"
#include "tools/commands.h"
#include "tools/level_rows.h"
#include "tools/png_write.h"
#include "tools/tile_view.h"
#include "tools/usage.h"

int RunPngCommand(const std::vector<std::string>& words) {
  ParsedArgs args;
  int exitCode;
  if (!StartCommand("png", words, ArgSpec{{"-o", "--level"}, {}}, &args, &exitCode))
    return exitCode;
  std::string error;
  if (args.positionals.size() != 1) return UsageError("png", "give exactly one tile file");
  const std::string out = OptionValue(args, "-o");
  if (out.empty()) return UsageError("png", "no output given (-o OUT.png)");
  int32_t index = 0;
  if (args.values.count("--level") != 0 && !ParseCount(OptionValue(args, "--level"), 64, &index)) {
    return UsageError("png", "--level takes a level number, 0 for the first in the file");
  }

  const std::string& path = args.positionals[0];
  TileView view;
  if (!OpenTileView(path, &view, &error)) {
    ReportError("png", error);
    return kExitUsage;
  }
  const TileLayout& layout = view.layout;
  exitCode = kExitOk;
  // Tested before the index, because a header-only layout can still list levels, with zero bytes
  // present in each.
  if (layout.verdict == TileVerdict::kHeaderOnly) {
    ReportError("png", path + ": header only, no level to draw");
    exitCode = kExitIncomplete;
  } else if (static_cast<size_t>(index) >= layout.levels.size()) {
    ReportError("png", path + ": no level " + std::to_string(index) +
                           ", the file holds levels 0.." +
                           std::to_string(layout.levels.size() - 1));
    exitCode = kExitUsage;
  } else if (layout.levels[index].bytesPresent < layout.levels[index].bytes) {
    // LevelRow does no length check of its own, so a level that is partly present is refused
    // rather than drawn up to the cut.
    ReportError("png", path + ": level " + std::to_string(index) + " is cut short (" +
                           DescribeVerdict(layout) + ")");
    exitCode = kExitIncomplete;
  } else {
    const TileLevel& level = layout.levels[index];
    LevelRows rows = OpenLevelRows(view.file.data, level, layout.compressed);
    // The rows point into the mapping or into the buffer inside rows, so both have to stay alive
    // until the write returns.
    if (WritePngRgb(
            out, level.width, level.height, [&](int32_t y) { return LevelRow(&rows, y); },
            &error)) {
      std::printf("%s: level %d of %s (mip %d), %dx%d\n", out.c_str(), index, path.c_str(),
                  level.mipLevel, level.width, level.height);
    } else {
      ReportError("png", error);
      exitCode = kExitIncomplete;
    }
  }
  CloseTileView(&view);
  return exitCode;
}
