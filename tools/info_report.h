// The text "tmtool info" prints for one tile file.
//
//   NAME: plain tile file, LENGTH bytes
//     header: magic 12345, format 3, width W, height H, levels L, headerSize 32
//     tile: TWxTH, first tile row (1 level left out)
//     level I: mip M, WxH, offset O, B bytes[, cut: P of B bytes present | , missing]
//     verdict: whole | header only | truncated, N bytes short | longer than expected by N bytes
//
// Level I counts the levels within the file (0 = first in the file, as "tmtool
// png --level" takes it); mip M is the tile's own level (0 = the whole tile).
#pragma once

#include <string>

#include "tools/tile_reader.h"

std::string FormatTileInfo(const std::string& name, const TileLayout& layout);
