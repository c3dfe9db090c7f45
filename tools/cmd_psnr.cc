/*
 * Measures how far a compressed tile file departs from the plain file of the same tile, level by
 * level. Both files are opened as views, Compare pairs their levels and prints a PSNR for each
 * pair, and the views are closed after it returns. Problems found along the way lower the exit
 * code but do not stop the comparison of the levels that can still be paired.
 */
#include <cmath>
#include <cstdio>

#include "tools/cli_args.h"
#include "tools/commands.h"
#include "tools/psnr.h"
#include "tools/tile_view.h"
#include "tools/usage.h"

namespace {

// Pairs levels by pixel size, not by index or mip number, so the two files need not begin at the
// same mip. Levels cut short are passed over, because their rows could not be read to the end;
// null means no match.
const TileLevel* LevelOfSize(const TileLayout& layout, int32_t width, int32_t height) {
  for (const TileLevel& level : layout.levels) {
    if (level.width == width && level.height == height && level.bytesPresent == level.bytes) {
      return &level;
    }
  }
  return nullptr;
}

int Compare(const std::string& plainPath, const TileView& plain, const std::string& dxtPath,
            const TileView& dxt) {
  if (plain.layout.compressed || !dxt.layout.compressed) {
    return UsageError("psnr", "give the plain file first, then the compressed one");
  }
  if (dxt.layout.verdict == TileVerdict::kHeaderOnly) {
    ReportError("psnr", dxtPath + ": header only, no compressed level to compare");
    return kExitIncomplete;
  }
  int exitCode = kExitOk;
  // Iterating over addresses lets view == &plain choose the path to report. A wrong length makes
  // the result incomplete, yet the whole levels are compared below.
  for (const TileView* view : {&plain, &dxt}) {
    if (view->layout.verdict != TileVerdict::kWhole) {
      ReportError("psnr", (view == &plain ? plainPath : dxtPath) + ": " +
                              DescribeVerdict(view->layout) + "; whole levels only");
      exitCode = kExitIncomplete;
    }
  }
  std::printf("%s against %s\n", dxtPath.c_str(), plainPath.c_str());
  int compared = 0;
  for (size_t i = 0; i < dxt.layout.levels.size(); ++i) {
    const TileLevel& level = dxt.layout.levels[i];
    // Levels lie back to back, so after the first cut one no later level can be whole.
    if (level.bytesPresent < level.bytes) break;
    const TileLevel* reference = LevelOfSize(plain.layout, level.width, level.height);
    if (reference == nullptr) {
      std::printf("  level %zu: mip %d, %dx%d: no whole plain level of this size\n", i,
                  level.mipLevel, level.width, level.height);
      exitCode = kExitIncomplete;
      continue;
    }
    LevelRows a = OpenLevelRows(plain.file.data, *reference, false);
    LevelRows b = OpenLevelRows(dxt.file.data, level, true);
    const double psnr = PsnrOf(CompareLevels(&a, &b));
    if (std::isinf(psnr)) {
      std::printf("  level %zu: mip %d, %dx%d: PSNR inf (identical)\n", i, level.mipLevel,
                  level.width, level.height);
    } else {
      std::printf("  level %zu: mip %d, %dx%d: PSNR %.2f dB\n", i, level.mipLevel, level.width,
                  level.height, psnr);
    }
    ++compared;
  }
  if (compared == 0) exitCode = kExitIncomplete;
  return exitCode;
}

}  // namespace

int RunPsnrCommand(const std::vector<std::string>& words) {
  ParsedArgs args;
  int exitCode;
  if (!StartCommand("psnr", words, ArgSpec{}, &args, &exitCode)) return exitCode;
  std::string error;
  if (args.positionals.size() != 2) {
    return UsageError("psnr", "give a plain tile file and the compressed file of the same tile");
  }
  TileView views[2];
  for (int i = 0; i < 2; ++i) {
    if (!OpenTileView(args.positionals[i], &views[i], &error)) {
      ReportError("psnr", error);
      // The first view is already open when the second fails, so it has to be closed before
      // leaving.
      if (i == 1) CloseTileView(&views[0]);
      return kExitUsage;
    }
  }
  exitCode = Compare(args.positionals[0], views[0], args.positionals[1], views[1]);
  CloseTileView(&views[0]);
  CloseTileView(&views[1]);
  return exitCode;
}
