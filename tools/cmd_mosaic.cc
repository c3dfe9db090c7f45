/*
 * Puts the tiles of a directory together into one picture. RunMosaicCommand reads the options,
 * lists the tile names and settles on one base. Draw then has LoadGrid open the tiles, takes the
 * most common size of the wanted mip level as the cell size, and passes one entry per grid cell to
 * DrawMosaic. Tiles that do not fit are reported and become empty cells, which turns the exit code
 * into kExitIncomplete. The opened views live in Grid and must stay open until DrawMosaic returns.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "tools/cli_args.h"
#include "tools/commands.h"
#include "tools/mosaic.h"
#include "tools/tile_view.h"
#include "tools/usage.h"

namespace {

// One place of the grid; when its file is missing, everything but name keeps its default. level is
// looked up in view's layout, so it is of use only while view is open and the cell stays where it
// is.
struct Cell {
  std::string name;
  bool present = false;  // the file exists
  bool opened = false;   // and is a tile file
  std::string problem;   // why it could not be opened
  TileView view{};
  const TileLevel* level = nullptr;
};

// Every tile file name in dir, or false when dir cannot be read.
bool ListTileNames(const std::string& dir, std::vector<TileName>* names, std::string* error) {
  // The error_code overloads report a failure here instead of throwing. A directory that cannot be
  // opened leaves code set, so the loop is not entered.
  std::error_code code;
  std::filesystem::directory_iterator it(dir, code);
  for (; !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
    // A separate code lets an entry that cannot be examined be skipped without ending the listing.
    std::error_code entryCode;
    TileName tile;
    if (it->is_regular_file(entryCode) && ParseTileName(it->path().filename().string(), &tile)) {
      names->push_back(tile);
    }
  }
  if (code) {
    *error = "cannot read directory " + dir + ": " + code.message();
    return false;
  }
  return true;
}

// A base that is another base followed by digits hints at a grid of more than
// 10 columns or rows, whose names cannot be told apart.
bool ExtendsBase(const std::string& base, const std::string& other) {
  // "a1" extends the base "a", while "ab" does not. The size test keeps a base from extending
  // itself, since all_of is true for an empty rest.
  return other.size() > base.size() && other.starts_with(base) &&
         std::all_of(other.begin() + base.size(), other.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool LooksLikeWideGrid(const std::set<std::string>& bases) {
  for (const std::string& a : bases) {
    for (const std::string& b : bases) {
      if (ExtendsBase(a, b)) return true;
    }
  }
  return false;
}

// With baseGiven, base is input and must match a listed tile; otherwise it is filled in when the
// names share a single base. The reason for a false result has been reported by then, so the
// caller adds no message.
bool ChooseBase(const std::vector<TileName>& names, const std::string& dir, bool baseGiven,
                std::string* base) {
  std::set<std::string> bases;
  for (const TileName& tile : names) bases.insert(tile.base);
  if (baseGiven) {
    for (const std::string& other : bases) {
      // A hint, not a failure: the base is still accepted below when it has tiles, and one such
      // note is enough.
      if (ExtendsBase(*base, other)) {
        ReportError("mosaic", "note: base '" + other + "' is present too: in a grid of more than " +
                                  "10 columns or rows names coincide and tiles cannot be placed");
        break;
      }
    }
    if (bases.count(*base) != 0) return true;
    ReportError("mosaic", "no tile files of base '" + *base + "' in " + dir);
    return false;
  }
  if (bases.size() == 1) {
    *base = *bases.begin();
    return true;
  }
  if (bases.empty()) {
    ReportError("mosaic", "no tile files (BASE<column><row>.tmt) in " + dir);
    return false;
  }
  std::string list;
  for (const std::string& b : bases) list += (list.empty() ? "'" : ", '") + b + "'";
  ReportError("mosaic", "several bases in " + dir + ": " + list + "; choose one with --base" +
                            (LooksLikeWideGrid(bases)
                                 ? " (or a grid of more than 10 columns or rows, whose names "
                                   "coincide and cannot be put together)"
                                 : ""));
  return false;
}

void NotDrawn(const Cell& cell, int32_t column, int32_t row, const std::string& reason) {
  ReportError("mosaic", "not drawn: " + cell.name + " (column " + std::to_string(column) +
                            ", row " + std::to_string(row) + "): " + reason);
}

std::string Size(int32_t w, int32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// Takes the levels to be in mip order, so that the first and the last bound the range: a tile
// holding levels 2 to 9 gives "2..9".
std::string HeldMipLevels(const TileLayout& layout) {
  if (layout.levels.empty()) return "none";
  return std::to_string(layout.levels.front().mipLevel) + ".." +
         std::to_string(layout.levels.back().mipLevel);
}

struct Grid {
  int32_t columns = 0, rows = 0;
  std::vector<Cell> cells;  // row by row
  // With 4 columns, column 1 of row 2 is cell 9. Rows can be added at the end without moving a
  // cell, but a change of columns would shift the index.
  Cell& At(int32_t column, int32_t row) { return cells[size_t(row) * columns + column]; }
};

// Opens every tile file of base the names call for. A last present row whose
// tiles keep every level is an inner row: then the real last row is missing
// altogether and is added empty.
Grid LoadGrid(const std::string& dir, const std::string& base, bool compressed,
              const std::vector<TileName>& names) {
  Grid grid;
  // The highest column and row seen set the size, so a gap between tiles still gets a cell: names
  // up to column 3 and row 2 give a 4 x 3 grid.
  for (const TileName& tile : names) {
    if (tile.base != base) continue;
    grid.columns = std::max(grid.columns, tile.column + 1);
    grid.rows = std::max(grid.rows, tile.row + 1);
  }
  // One spare row is allocated and named here, so that the check at the end can raise rows without
  // resizing cells.
  grid.cells.resize(size_t(grid.columns) * (grid.rows + 1));
  for (int32_t row = 0; row <= grid.rows; ++row) {
    for (int32_t column = 0; column < grid.columns; ++column) {
      grid.At(column, row).name = TileFileName(base, column, row, compressed);
    }
  }
  std::string error;
  for (int32_t row = 0; row < grid.rows; ++row) {
    for (int32_t column = 0; column < grid.columns; ++column) {
      Cell& cell = grid.At(column, row);
      const std::string path = (std::filesystem::path(dir) / cell.name).string();
      std::error_code code;
      cell.present = std::filesystem::exists(path, code);
      cell.opened = cell.present && OpenTileView(path, &cell.view, &error);
      // The message is taken to start with the path and two more characters. They are cut because
      // NotDrawn names the file itself; substr throws if the text is shorter than that.
      if (cell.present && !cell.opened) cell.problem = error.substr(path.size() + 2);
    }
  }
  // A grid of one row is exempt from this check. One opened tile that keeps every level is enough,
  // and the break stops the loop from going on with the row just added.
  for (int32_t column = 0; column < grid.columns && grid.rows > 1; ++column) {
    const Cell& cell = grid.At(column, grid.rows - 1);
    if (cell.opened && cell.view.layout.dropLevels == 0) {
      ReportError("mosaic", "row " + std::to_string(grid.rows - 1) +
                                " keeps every level, so the last row is missing; drawn empty");
      ++grid.rows;
      break;
    }
  }
  return grid;
}

void CloseGrid(Grid* grid) {
  // This covers unopened cells and the spare row too, so CloseTileView has to accept a view that
  // was not opened.
  for (Cell& cell : grid->cells) CloseTileView(&cell.view);
}

int Draw(const std::string& dir, const std::string& base, bool compressed, int32_t mipLevel,
         bool levelGiven, const std::vector<TileName>& names, const std::string& out) {
  Grid grid = LoadGrid(dir, base, compressed, names);
  const int32_t columns = grid.columns, rows = grid.rows;
  std::vector<Cell>& cells = grid.cells;
  std::string error;
  if (!levelGiven) mipLevel = DefaultMosaicLevel(rows);

  // The grid's level size is the one most tiles agree on.
  std::map<std::pair<int32_t, int32_t>, int> sizes;
  for (Cell& cell : cells) {
    if (!cell.opened) continue;
    cell.level = FindMipLevel(cell.view.layout, mipLevel);
    // A level that is cut short has no vote on the size, as it will not be drawn.
    if (cell.level != nullptr && cell.level->bytesPresent == cell.level->bytes) {
      ++sizes[{cell.level->width, cell.level->height}];
    }
  }
  if (sizes.empty()) {
    ReportError("mosaic", "no tile of base '" + base + "' holds mip level " +
                              std::to_string(mipLevel) + (compressed ? " (compressed)" : ""));
    CloseGrid(&grid);
    return kExitIncomplete;
  }
  // On a tie the smaller width wins, since the map is in ascending order and max_element returns
  // the first maximum: three tiles of 64x64 and three of 128x128 give 64x64. The early return
  // above matters, because an empty map would leave no element to read.
  const auto [cellWidth, cellHeight] =
      std::max_element(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;

  int missing = 0;
  std::vector<MosaicCell> drawn;
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns; ++column) {
      Cell& cell = grid.At(column, row);
      const TileLayout& layout = cell.view.layout;
      // The order of these tests matters: an unopened cell has a null level too, and the level's
      // bytes and size may be read only once level is known to be set.
      std::string reason;
      if (!cell.present) {
        reason = "no such file";
      } else if (!cell.opened) {
        reason = cell.problem;
      } else if (layout.verdict == TileVerdict::kHeaderOnly) {
        reason = "header only";
      } else if (cell.level == nullptr) {
        reason = "does not hold mip level " + std::to_string(mipLevel) + " (it holds " +
                 HeldMipLevels(layout) + ")";
      } else if (cell.level->bytesPresent < cell.level->bytes) {
        reason = "mip level " + std::to_string(mipLevel) + " cut short (" +
                 DescribeVerdict(layout) + ")";
      } else if (cell.level->width != cellWidth || cell.level->height != cellHeight) {
        reason = "mip level " + std::to_string(mipLevel) + " is " +
                 Size(cell.level->width, cell.level->height) + ", the grid's is " +
                 Size(cellWidth, cellHeight);
      }
      if (!reason.empty()) {
        NotDrawn(cell, column, row, reason);
        ++missing;
        // An empty entry holds the place, so that drawn keeps one entry per cell, row by row.
        drawn.push_back(MosaicCell{nullptr, nullptr, compressed});
        continue;
      }
      // From here on the tile is drawn; damage in another level or an unexpected dropLevels only
      // earns a note.
      if (layout.verdict != TileVerdict::kWhole) {
        ReportError("mosaic", "note: " + cell.name + ": " + DescribeVerdict(layout) +
                                  "; its mip level " + std::to_string(mipLevel) + " is whole");
      }
      if (layout.dropLevels != RowDropLevels(row, rows)) {
        ReportError("mosaic", "note: " + cell.name + " leaves out " +
                                  std::to_string(layout.dropLevels) + " levels where row " +
                                  std::to_string(row) + " of " + std::to_string(rows) +
                                  " leaves out " + std::to_string(RowDropLevels(row, rows)));
      }
      drawn.push_back(MosaicCell{cell.view.file.data, cell.level, compressed});
    }
  }
  const bool written = DrawMosaic(drawn, columns, rows, cellWidth, cellHeight, out, &error);
  // The entries in drawn borrow file data and levels from the grid, so closing has to wait until
  // DrawMosaic is done with them.
  CloseGrid(&grid);
  if (!written) {
    ReportError("mosaic", error);
    return kExitIncomplete;
  }
  std::printf(
      "%s: %d x %d %s tiles of base '%s' at mip level %d, %dx%d each, %dx%d pixels, %d "
      "not drawn\n",
      out.c_str(), columns, rows, compressed ? "compressed" : "plain", base.c_str(), mipLevel,
      cellWidth, cellHeight, cellWidth * columns, cellHeight * rows, missing);
  // The picture has been written by now, yet a single empty cell is enough to make the result
  // incomplete.
  return missing == 0 ? kExitOk : kExitIncomplete;
}

}  // namespace

int RunMosaicCommand(const std::vector<std::string>& words) {
  ParsedArgs args;
  int exitCode;
  if (!StartCommand("mosaic", words, ArgSpec{{"-o", "--base", "--level"}, {"--compressed"}}, &args,
                    &exitCode))
    return exitCode;
  std::string error;
  if (args.positionals.size() > 1) return UsageError("mosaic", "give at most one directory");
  const std::string out = OptionValue(args, "-o");
  if (out.empty()) return UsageError("mosaic", "no output given (-o OUT.png)");
  // Presence is recorded apart from the number because 0 is a valid level; without the option,
  // Draw picks a default from the number of rows.
  const bool levelGiven = args.values.count("--level") != 0;
  int32_t mipLevel = 0;
  if (levelGiven && !ParseCount(OptionValue(args, "--level"), 31, &mipLevel)) {
    return UsageError("mosaic", "--level takes a mip level number, 0 for the full tiles");
  }
  const std::string dir = args.positionals.empty() ? "." : args.positionals[0];
  std::vector<TileName> names;
  if (!ListTileNames(dir, &names, &error)) {
    ReportError("mosaic", error);
    return kExitUsage;
  }
  std::string base = OptionValue(args, "--base");
  if (!ChooseBase(names, dir, args.values.count("--base") != 0, &base)) return kExitUsage;
  return Draw(dir, base, HasFlag(args, "--compressed"), mipLevel, levelGiven, names, out);
}
