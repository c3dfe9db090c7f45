// A tile file opened for looking: mapped, its header parsed and its level chain
// inferred (tools/tile_reader.h).
#pragma once

#include <string>

#include "tools/mapped_file.h"
#include "tools/tile_reader.h"

struct TileView {
  MappedFile file;
  TileLayout layout;
};

// False, with *error set to one line naming path ("x.tmt: not a tile file (...)",
// "x.tmt: cannot open: ..."), when the file cannot be read or is not a tile file.
bool OpenTileView(const std::string& path, TileView* view, std::string* error);
void CloseTileView(TileView* view);

// The verdict as one phrase: "whole", "header only", "truncated, 12 bytes short",
// "longer than expected by 3 bytes".
std::string DescribeVerdict(const TileLayout& layout);
