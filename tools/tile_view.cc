/*
 * Opening maps the file, checks its header and then infers the layout, and stops at the first step
 * that fails with false and a one-line error. After a successful open the view holds the mapping
 * until CloseTileView unmaps it.
 */
#include "tools/tile_view.h"

bool OpenTileView(const std::string& path, TileView* view, std::string* error) {
  *view = TileView{};
  std::string reason;
  if (!MapFile(path, &view->file, &reason)) {
    *error = path + ": " + reason;
    return false;
  }
  TileHeader header;
  const TileHeaderStatus status = ParseTileHeader(view->file.data, view->file.size, &header);
  if (status != TileHeaderStatus::kOk) {
    *error = path + ": " + DescribeHeaderStatus(status, header);
    // The file is already mapped here, so a refused header has to release it before returning
    // false.
    UnmapFile(&view->file);
    return false;
  }
  view->layout = InferTileLayout(header, view->file.size);
  return true;
}

void CloseTileView(TileView* view) {
  UnmapFile(&view->file);
}

std::string DescribeVerdict(const TileLayout& layout) {
  switch (layout.verdict) {
    case TileVerdict::kWhole:
      return "whole";
    case TileVerdict::kHeaderOnly:
      return "header only";
    case TileVerdict::kTruncated:
      return "truncated, " + std::to_string(layout.expectedLength - layout.fileLength) +
             " bytes short";
    case TileVerdict::kLonger:
      return "longer than expected by " +
             std::to_string(layout.fileLength - layout.expectedLength) + " bytes";
  }
  return "";
}
