// Shared by the tiling end-to-end tests: pictures made and packed with the real
// program, and what a tiling run of them must print and write.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/file_bytes.h"
#include "common/jpeg_fixture.h"
#include "common/run_program.h"
#include "common/scratch_dir.h"
#include "tests/dxt/bc1_test_decoder.h"

struct TestPicture {
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> rgb;  // as the program decodes it: width * 3 bytes per row
  int width = 0;
  int height = 0;
};

inline TestPicture MakeTestPicture(int width, int height) {
  JpegSpec shape;
  shape.width = width;
  shape.height = height;
  TestPicture picture;
  picture.jpeg = MakeJpeg(shape);
  picture.rgb = ReferenceDecode(picture.jpeg, &picture.width, &picture.height);
  return picture;
}

// Packs the picture as pic.jpg with the program itself, then gives the container
// the name that sets the counts and the base name. Returns the container's length.
inline int64_t PackPictureAs(const ScratchDir& dir, const TestPicture& picture,
                             const std::string& containerName) {
  WriteFileBytes(dir / "pic.jpg", picture.jpeg);
  const RunResult packed = RunPictiler(dir.path(), {"pic.jpg"});
  EXPECT_EQ(packed.exitCode, 0) << packed.out;
  std::filesystem::remove(dir / "pic.jpg");
  std::filesystem::rename(dir / "photo_44pic.cpg", dir / containerName);
  return static_cast<int64_t>(std::filesystem::file_size(dir / containerName));
}

struct TileFileModel {
  bool compressed = false;
  int column = 0, row = 0;
  int tileWidth = 0, tileHeight = 0;
  int levels = 0, dropLevels = 0;
  std::vector<std::pair<int, int>> keptLevels;  // sizes of the levels after the header
};

struct TilingModel {
  std::string lines;                           // from the "tiling" line to the last tile line
  std::map<std::string, TileFileModel> files;  // a later tile of the same name replaces the earlier
  int tileFilesWritten = 0;
};

inline bool PowerOfTwoSide(int side) {
  return side > 0 && (side & (side - 1)) == 0;
}

// The tile loop as the program's output describes it: tile size and grid in
// truncating integer arithmetic, the full mip chain from the compressor (none
// for a compressed tile with a side that is not a power of two), the row's
// largest levels left out.
inline TilingModel ModelTiling(int width, int height, int columns, int rows,
                               const std::string& base) {
  TilingModel model;
  const int tw = width / columns, th = height / rows;
  model.lines = "tiling=(" + std::to_string(tw) + "x" + std::to_string(th) + ")\n";
  const int nr = height / th, nc = width / tw;
  if (nr <= 0 || nc <= 0) return model;
  const int total = static_cast<int>(static_cast<int64_t>(height) * nc / th);
  int levels = 1;
  for (int side = tw > th ? tw : th; side > 1; side >>= 1) levels++;
  int counter = 0;
  for (int row = 0; row < nr; row++) {
    const int drop = row == 0 ? 1 : (row == nr - 1 ? 2 : 0);
    for (int column = 0; column < nc; column++) {
      model.lines += "creating " + std::to_string(++counter) + " of " + std::to_string(total) +
                     "  (" + std::to_string(column) + "x" + std::to_string(row) + ")\n";
      for (bool compressed : {false, true}) {
        TileFileModel file;
        file.compressed = compressed;
        file.column = column;
        file.row = row;
        file.tileWidth = tw;
        file.tileHeight = th;
        file.levels = levels;
        file.dropLevels = drop;
        std::vector<std::pair<int, int>> chain;
        if (!compressed || (PowerOfTwoSide(tw) && PowerOfTwoSide(th))) {
          for (int w = tw, h = th;; w = (w + 1) / 2, h = (h + 1) / 2) {
            chain.push_back({w, h});
            if (w == 1 && h == 1) break;
          }
        }
        model.lines += std::to_string(levels) + ": ";
        for (size_t i = drop < static_cast<int>(chain.size()) ? drop : chain.size();
             i < chain.size(); i++) {
          file.keptLevels.push_back(chain[i]);
          model.lines += std::to_string(levels - static_cast<int>(i)) + " ";
        }
        model.lines += "\n";
        const std::string name =
            base + std::to_string(column) + std::to_string(row) + (compressed ? "c.tmt" : ".tmt");
        model.files[name] = file;
        model.tileFilesWritten++;
      }
    }
  }
  return model;
}

inline std::string TilingPreamble(const std::string& container, int64_t length, int columns,
                                  int rows, const std::string& base, int width, int height) {
  return std::string(kBanner) + "filein=(" + container + ") (" + std::to_string(length) + ") (" +
         std::to_string(columns) + "x" + std::to_string(rows) + ")\n" + "fileout=(" + base + ")\n" +
         "loading cpg=(" + container + ") (width=" + std::to_string(width) +
         ") (height=" + std::to_string(height) + ")\n";
}

inline std::set<std::string> TileFilesIn(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmt") == 0) names.insert(name);
  }
  return names;
}

inline int64_t LevelBytes(const TileFileModel& file, int w, int h) {
  return file.compressed ? 8LL * ((w + 3) / 4) * ((h + 3) / 4) : 3LL * w * h;
}

inline uint32_t Word(const Bytes& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

enum class TileChannels { AsStored, RedBlueExchanged };

// Mean absolute difference per channel between a DXT1 level 0 and the tile,
// whose channels are taken as given.
inline double Bc1LevelError(const uint8_t* blocks, const TestPicture& picture, int x0, int y0,
                            int w, int h, TileChannels channels) {
  const bool swapRedBlue = channels == TileChannels::RedBlueExchanged;
  double sum = 0;
  long count = 0;
  const int blocksWide = (w + 3) / 4;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const DecodedBc1 block = DecodeBc1ForTest(blocks + 8 * ((y / 4) * blocksWide + x / 4));
      const auto& texel = block.texel[4 * (y % 4) + x % 4];
      const uint8_t* pixel =
          &picture.rgb[(static_cast<size_t>(y0 + y) * picture.width + x0 + x) * 3];
      for (int c = 0; c < 3; c++) sum += std::abs(texel[c] - pixel[swapRedBlue ? 2 - c : c]);
      count += 3;
    }
  }
  return sum / count;
}

// Every tile file of the model is there with its header, its length and, where
// the whole tile is kept, a level 0 that shows the tile itself; no other entry
// ending in ".tmt" exists but those in alsoPresent.
inline void ExpectTileFiles(const ScratchDir& dir, const TestPicture& picture,
                            const TilingModel& model,
                            const std::set<std::string>& alsoPresent = {}) {
  std::set<std::string> expectedNames = alsoPresent;
  for (const auto& [name, file] : model.files) expectedNames.insert(name);
  EXPECT_EQ(TileFilesIn(dir), expectedNames);
  for (const auto& [name, file] : model.files) {
    SCOPED_TRACE(name);
    const Bytes bytes = ReadFileBytes(dir / name);
    int64_t length = 32;
    for (const auto& [w, h] : file.keptLevels) length += LevelBytes(file, w, h);
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), length);
    EXPECT_EQ(Word(bytes, 0), 12345u);
    EXPECT_EQ(Word(bytes, 4), file.compressed ? 12u : 3u);
    EXPECT_EQ(Word(bytes, 8), static_cast<uint32_t>(file.tileWidth >> file.dropLevels));
    EXPECT_EQ(Word(bytes, 12), static_cast<uint32_t>(file.tileHeight >> file.dropLevels));
    EXPECT_EQ(Word(bytes, 16), static_cast<uint32_t>(file.levels));
    EXPECT_EQ(Word(bytes, 20), 32u);
    EXPECT_EQ(Word(bytes, 24), 0u);
    EXPECT_EQ(Word(bytes, 28), 0u);
    if (file.dropLevels != 0 || file.keptLevels.empty()) continue;
    const int x0 = file.column * file.tileWidth, y0 = file.row * file.tileHeight;
    if (file.compressed) {
      // The pictures' red and blue differ widely: exchanged channels would show.
      const uint8_t* blocks = bytes.data() + 32;
      const int w = file.tileWidth, h = file.tileHeight;
      EXPECT_LT(2 * Bc1LevelError(blocks, picture, x0, y0, w, h, TileChannels::AsStored),
                Bc1LevelError(blocks, picture, x0, y0, w, h, TileChannels::RedBlueExchanged));
      continue;
    }
    Bytes tile;
    for (int y = y0; y < y0 + file.tileHeight; y++) {
      const auto start = picture.rgb.begin() + (static_cast<size_t>(y) * picture.width + x0) * 3;
      tile.insert(tile.end(), start, start + file.tileWidth * 3);
    }
    EXPECT_TRUE(std::equal(tile.begin(), tile.end(), bytes.begin() + 32)) << "level 0 differs";
  }
}
