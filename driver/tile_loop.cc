#include "driver/tile_loop.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "fileio/fileio.h"

namespace {

constexpr int32_t kBytesPerPixel = 3;

// Names are the base name plus the column and row digits run together, so column
// 1 row 12 and column 11 row 2 share one file; the later tile replaces the other.
bool TileNamesCoincide(int32_t columns, int32_t rows) {
  std::unordered_set<std::string> seen;
  for (int32_t row = 0; row < rows; row++) {
    for (int32_t column = 0; column < columns; column++) {
      if (!seen.insert(std::to_string(column) + std::to_string(row)).second) return true;
    }
  }
  return false;
}

void WarnAboutGrid(const TileGrid& grid) {
  if (!IsPowerOfTwo(grid.tileWidth) || !IsPowerOfTwo(grid.tileHeight)) {
    fprintf(stderr,
            "warning: %dx%d tiles are not powers of two; compressed tile files hold no levels\n",
            grid.tileWidth, grid.tileHeight);
  }
  if (TileNamesCoincide(grid.columns, grid.rows)) {
    fprintf(stderr,
            "warning: tile names coincide beyond ten columns or rows; later tiles replace earlier "
            "ones\n");
  }
}

}  // namespace

bool TileGridFits(int32_t width, int32_t height, int32_t columns, int32_t rows) {
  return columns != 0 && rows != 0 && width / columns != 0 && height / rows != 0;
}

TileGrid ComputeTileGrid(int32_t width, int32_t height, int32_t columns, int32_t rows) {
  TileGrid grid;
  grid.tileWidth = width / columns;
  grid.tileHeight = height / rows;
  grid.rows = height / grid.tileHeight;
  grid.columns = width / grid.tileWidth;
  grid.printedTotal =
      static_cast<int32_t>(static_cast<int64_t>(height) * grid.columns / grid.tileHeight);
  grid.levelCount = LevelCount(grid.tileWidth > grid.tileHeight ? grid.tileWidth : grid.tileHeight);
  return grid;
}

int32_t LevelCount(int32_t largerSide) {
  int32_t levels = 1;
  for (int32_t side = largerSide; side > 1; side >>= 1) levels++;
  return levels;
}

int32_t DropLevels(int32_t row, int32_t lastRow) {
  if (row == 0) return 1;
  return row == lastRow ? 2 : 0;
}

bool IsPowerOfTwo(int32_t side) {
  return side > 0 && (side & (side - 1)) == 0;
}

std::string TileFileName(const std::string& baseName, int32_t column, int32_t row,
                         TileFileKind kind) {
  return baseName + std::to_string(column) + std::to_string(row) +
         (kind == TileFileKind::Plain ? ".tmt" : "c.tmt");
}

CompressorSettings TileCompressorSettings(TileFileKind kind, TileWriteContext* context) {
  CompressorSettings settings;
  // Fields, padding and the unused filter tables not set below stay zero.
  memset(&settings, 0, sizeof settings);
  settings.rescale_x = 1.0f;
  settings.rescale_y = 1.0f;
  settings.mip_map_type = 30;
  settings.mip_filter_type = 2;
  settings.binary_alpha_threshold = 128;
  settings.filter_gamma = 2.2f;
  settings.filter_blur = 1.0f;
  settings.filter_width = 10.0f;
  settings.texture_format = kind == TileFileKind::Plain ? kTextureFormatRgb24 : kTextureFormatDxt1;
  settings.b_swap_rgb = kind == TileFileKind::Plain ? 0 : 1;
  settings.user_data = context;
  return settings;
}

int WriteTileFile(TileFileKind kind, const std::string& name, const uint8_t* pixels,
                  int32_t tileWidth, int32_t tileHeight, int32_t rowPitch, int32_t levelCount,
                  int32_t dropLevels) {
  TileWriteContext context;
  memset(&context, 0, sizeof context);
  const CompressorSettings settings = TileCompressorSettings(kind, &context);

  FILE* stream = OpenFileByMode(name.c_str(), WriteBinary);
  if (!stream) {
    printf("ERROR: cannot write %s\n", name.c_str());
    return 0;
  }
  printf("%d: ", levelCount);
  context.stream = stream;
  context.calls = 0;
  context.skipHeader = 1;
  context.levels = levelCount;
  context.dropLevels = dropLevels;
  const int format = kind == TileFileKind::Plain ? kTileFormatPlain : kTileFormatCompressed;
  const int headerWritten =
      WriteTileHeader(stream, format, tileWidth, tileHeight, levelCount, dropLevels);
  const int32_t result = CompressTexture(pixels, tileWidth, tileHeight, rowPitch, &settings,
                                         kBytesPerPixel, nullptr, nullptr);
  printf("\n");
  const int closed = CloseFile(stream);

  // A compressed tile whose sides are not powers of two is refused by design and
  // keeps only its header; any other refusal would leave a file without its levels.
  const bool refused = result < 0 && !(kind == TileFileKind::Compressed && result == -3);
  if (!headerWritten || context.writeFailed || !closed || refused) {
    printf("ERROR: cannot write %s\n", name.c_str());
    return 0;
  }
  return 1;
}

int32_t WriteTiles(const PhotoImage& picture, int32_t columns, int32_t rows,
                   const std::string& baseName) {
  if (!TileGridFits(picture.width, picture.height, columns, rows)) return 0;
  const TileGrid grid = ComputeTileGrid(picture.width, picture.height, columns, rows);
  printf("tiling=(%dx%d)\n", grid.tileWidth, grid.tileHeight);
  if (grid.rows <= 0 || grid.columns <= 0) return 0;
  WarnAboutGrid(grid);

  const int32_t rowPitch = picture.width * kBytesPerPixel;
  const int32_t lastRow = grid.rows - 1;
  int32_t counter = 0;
  int32_t notWritten = 0;
  for (int32_t row = 0; row < grid.rows; row++) {
    const int32_t dropLevels = DropLevels(row, lastRow);
    for (int32_t column = 0; column < grid.columns; column++) {
      counter++;
      printf("creating %d of %d  (%dx%d)\n", counter, grid.printedTotal, column, row);
      const uint8_t* tile = picture.pixels +
                            static_cast<ptrdiff_t>(row) * grid.tileHeight * rowPitch +
                            static_cast<ptrdiff_t>(column) * grid.tileWidth * kBytesPerPixel;
      for (TileFileKind kind : {TileFileKind::Plain, TileFileKind::Compressed}) {
        if (!WriteTileFile(kind, TileFileName(baseName, column, row, kind), tile, grid.tileWidth,
                           grid.tileHeight, rowPitch, grid.levelCount, dropLevels)) {
          notWritten++;
        }
      }
    }
  }
  return notWritten;
}
