/*
 * Builds the text report on one tile file from its inferred layout, without touching the file
 * itself. The parts are appended to one string in print order: header fields, tile size, notes on
 * doubtful inferences, one line for each level, and the verdict.
 */
#include "tools/info_report.h"

#include <cstdarg>
#include <cstdio>

#include "tools/tile_view.h"

namespace {

// The attribute has the compiler check the arguments against the format, which is parameter 2,
// with the variable ones from 3 on.
void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One call adds at most 511 characters; anything beyond that is cut.
void Append(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *out += line;
}

// Equal ends give a single number, as 400 and 400 give "400"; 401 and 403 give "401..403".
std::string SideRange(int32_t low, int32_t high) {
  return low == high ? std::to_string(low) : std::to_string(low) + ".." + std::to_string(high);
}

// InferTileLayout tries 0, 1 and 2 left-out levels, so the default case stands for 2.
const char* RowRole(int32_t dropLevels) {
  switch (dropLevels) {
    case 0:
      return "inner tile row (no level left out)";
    case 1:
      return "first tile row (1 level left out)";
    default:
      return "last tile row (2 levels left out)";
  }
}

}  // namespace

std::string FormatTileInfo(const std::string& name, const TileLayout& layout) {
  const TileHeader& h = layout.header;
  std::string out;
  Append(&out, "%s: %s tile file, %lld bytes\n", name.c_str(),
         layout.compressed ? "compressed (DXT1)" : "plain (RGB)",
         static_cast<long long>(layout.fileLength));
  Append(&out, "  header: magic %d, format %d, width %d, height %d, levels %d, headerSize %d\n",
         h.magic, h.format, h.width, h.height, h.levels, h.headerSize);
  Append(&out, "  tile: %sx%s, %s\n", SideRange(layout.tileWidthMin, layout.tileWidthMax).c_str(),
         SideRange(layout.tileHeightMin, layout.tileHeightMax).c_str(), RowRole(layout.dropLevels));
  if (!layout.levelsFieldFits) {
    Append(&out, "  note: levels %d fits no tile of this width and height\n", h.levels);
  }
  for (const auto& [w, hgt] : layout.alternatives) {
    Append(&out, "  note: the length fits a first level of %dx%d as well\n", w, hgt);
  }
  if (layout.levels.empty()) out += "  levels: none, every level of this tile is left out\n";
  for (size_t i = 0; i < layout.levels.size(); ++i) {
    const TileLevel& level = layout.levels[i];
    // The line is left open here, since a missing or cut note may follow before the newline.
    Append(&out, "  level %zu: mip %d, %dx%d, offset %lld, %lld bytes", i, level.mipLevel,
           level.width, level.height, static_cast<long long>(level.offset),
           static_cast<long long>(level.bytes));
    // Zero bytes present would also pass the cut test below, so the missing case has to come
    // first.
    if (level.bytesPresent == 0 && layout.verdict != TileVerdict::kWhole) {
      out += ", missing";
    } else if (level.bytesPresent < level.bytes) {
      Append(&out, ", cut: %lld of %lld bytes present", static_cast<long long>(level.bytesPresent),
             static_cast<long long>(level.bytes));
    }
    out += "\n";
  }
  out += "  verdict: " + DescribeVerdict(layout) + "\n";
  return out;
}
