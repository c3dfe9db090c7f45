// The tiling run from container bytes to tile files, with an oracle for the
// outcome: the exit code, the last line printed and, after a complete run, the
// name, header and size of every tile file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "container/blowfish.h"
#include "driver/driver.h"
#include "fuzz/entries/fuzz_entries.h"
#include "fuzz/entries/fuzz_support.h"
#include "fuzz/entries/jpeg_probe.h"

namespace {

constexpr size_t kLeadBytes = 3;
constexpr size_t kLargestInput = 1 << 20;
constexpr int64_t kLargestPicture = 1 << 18;
constexpr int64_t kMostTiles = 150;
constexpr int kShortNameIndex = 3;

// The character becomes part of the container's file name, where NUL would end the name and '/'
// would split it into folders.
char CountCharacter(uint8_t byte) {
  return byte == 0 || byte == '/' ? '4' : static_cast<char>(byte);
}

// Reads the byte as signed, so counts run from -176 to 79: '4' gives 4, ':' gives 10, and 0xFF
// gives -1 - 48 = -49.
int32_t CountOf(char c) {
  return static_cast<signed char>(c) - '0';
}

std::vector<uint8_t> PackLikeTheProgram(const uint8_t* picture, size_t size) {
  // Rounds up to the next multiple of 8 strictly above the size: 13 bytes become 16, 16 become 24,
  // and none become 8. The padding is zeros, enciphered with the rest.
  std::vector<uint8_t> container((size + 8) / 8 * 8, 0);
  if (size > 0) memcpy(container.data(), picture, size);
  EncipherBlocks(container.data(), container.size() / 8);
  return container;
}

// What the decoder will see: the container deciphered in a zero-filled buffer
// 8 bytes longer, a partial last block completed with zeros.
std::vector<uint8_t> Unpacked(const std::vector<uint8_t>& container) {
  std::vector<uint8_t> plain(container.size() + 8, 0);
  if (!container.empty()) memcpy(plain.data(), container.data(), container.size());
  // The 8 extra bytes make the division cover a partial last block: 13 bytes become 21, which is 2
  // whole blocks. The result is then cut back to 13.
  DecipherBlocks(plain.data(), plain.size() / 8);
  plain.resize(container.size());
  return plain;
}

struct Grid {
  bool fits = false;
  int32_t tileWidth = 0, tileHeight = 0, rows = 0, columns = 0;
};

// The requested counts only set the tile's sides; the real counts are then recomputed from those
// sides. A width of 100 in 30 columns gives tiles 3 wide and so 33 columns. The early return also
// keeps zero out of the later divisions. Negative counts pass as fitting, with negative sides and
// counts.
Grid GridOf(int32_t width, int32_t height, int32_t columns, int32_t rows) {
  Grid grid;
  if (columns == 0 || rows == 0 || width / columns == 0 || height / rows == 0) return grid;
  grid.fits = true;
  grid.tileWidth = width / columns;
  grid.tileHeight = height / rows;
  grid.rows = height / grid.tileHeight;
  grid.columns = width / grid.tileWidth;
  return grid;
}

// Both signs are tested because two negative counts would multiply to a positive number, though
// such a grid yields no tiles.
int64_t TileCount(const Grid& grid) {
  return grid.rows > 0 && grid.columns > 0 ? int64_t{grid.rows} * grid.columns : 0;
}

bool PowerOfTwo(int32_t side) {
  return side > 0 && (side & (side - 1)) == 0;
}

struct ExpectedTileFile {
  int32_t format, width, height, levels;
  int64_t size;
};

// Predicts one tile file; both sides must be at least 1, or the size loop would never reach 1x1.
// The level count follows the larger side and ignores drop, while the stored width and height are
// shifted by it. A raw 4x4 tile with drop 1 has 3 levels, a stated size of 2x2 and 32 + 12 + 3 =
// 47 bytes.
ExpectedTileFile ExpectedFile(bool compressed, int32_t tw, int32_t th, int32_t drop) {
  int32_t levels = 1;
  for (int32_t side = tw > th ? tw : th; side > 1; side >>= 1) levels++;
  int64_t size = 32;
  // A compressed tile with a side that is not a power of two is expected to be the 32-byte header
  // alone.
  if (!compressed || (PowerOfTwo(tw) && PowerOfTwo(th))) {
    int32_t w = tw, h = th;
    for (int32_t level = 0;; ++level) {
      if (level >= drop)
        size += compressed ? int64_t{8} * ((w + 3) / 4) * ((h + 3) / 4) : int64_t{w} * h * 3;
      if (w == 1 && h == 1) break;
      // Halves round up here but down in the stated size: a tile 5 wide has a next level 3 wide,
      // while 5 >> 1 states 2.
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
  }
  return {compressed ? 12 : 3, tw >> drop, th >> drop, levels, size};
}

// Names coincide beyond ten columns or rows; the tile written later wins.
std::map<std::string, ExpectedTileFile> ExpectedTileFiles(const Grid& grid,
                                                          const std::string& base) {
  std::map<std::string, ExpectedTileFile> files;
  for (int32_t row = 0; row < grid.rows; ++row) {
    // The top row leaves out one level, the bottom row two, the rows between none. With a single
    // row the first test wins, so it leaves out one.
    const int32_t drop = row == 0 ? 1 : (row == grid.rows - 1 ? 2 : 0);
    for (int32_t column = 0; column < grid.columns; ++column) {
      // Column 1 of row 12 and column 11 of row 2 both give "112"; the loops go row by row, so row
      // 12 replaces the earlier entry.
      const std::string stem = base + std::to_string(column) + std::to_string(row);
      files[stem + ".tmt"] = ExpectedFile(false, grid.tileWidth, grid.tileHeight, drop);
      files[stem + "c.tmt"] = ExpectedFile(true, grid.tileWidth, grid.tileHeight, drop);
    }
  }
  return files;
}

int32_t LittleEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                              static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Checks the current folder against the expected map in both directions. Names in a folder are
// distinct, so once every file found is expected, equal counts prove that none is missing. An
// empty map demands that no tile file was written.
void CheckTileFiles(const std::map<std::string, ExpectedTileFile>& expected,
                    const std::string& container, const std::string& out) {
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name == container || name == "tm.log") continue;
    const auto it = expected.find(name);
    FUZZ_CHECK(it != expected.end(), "unexpected file " + name + "\n" + out);
    std::ifstream in(name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const ExpectedTileFile& want = it->second;
    // Comes before the header check, which reads 24 bytes: an expected size is at least 32, so a
    // match makes those reads stay inside the buffer.
    FUZZ_CHECK(
        static_cast<int64_t>(bytes.size()) == want.size,
        name + ": " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(want.size));
    FUZZ_CHECK(LittleEndian32(bytes, 0) == 12345 && LittleEndian32(bytes, 4) == want.format &&
                   LittleEndian32(bytes, 8) == want.width &&
                   LittleEndian32(bytes, 12) == want.height &&
                   LittleEndian32(bytes, 16) == want.levels && LittleEndian32(bytes, 20) == 32,
               name + ": wrong header");
    ++seen;
  }
  FUZZ_CHECK(seen == expected.size(), "tile files missing\n" + out);
}

void RunTilingBody(void* result) {
  *static_cast<int*>(result) = RunTiling();
}

}  // namespace

const char* FuzzTilingBaseName(int index) {
  // 243 characters: the longest base whose container name still fits 255 bytes.
  static const std::string kBaseNames[8] = {"f",
                                            "",
                                            "%s%n %d'\" \\",
                                            "",
                                            std::string(243, 'x'),
                                            "-",
                                            "tile.name.with.dots",
                                            "\t\x7f\xff\x1b[2J\x07\ndone\n"};
  // The mask wraps any index into the table, and the strings are static, so the pointer stays
  // valid.
  return kBaseNames[index & 7].c_str();
}

int FuzzTilingOne(const uint8_t* data, size_t size) {
  if (size < kLeadBytes || size > kLargestInput) return 0;
  const char columnCharacter = CountCharacter(data[0]);
  const char rowCharacter = CountCharacter(data[1]);
  const uint8_t flags = data[2];
  const int nameIndex = (flags >> 4) & 7;
  const std::string base = FuzzTilingBaseName(nameIndex);
  const std::string container =
      nameIndex == kShortNameIndex
          ? std::string("photo_") + columnCharacter + ".cpg"
          : std::string("photo_") + columnCharacter + rowCharacter + base + ".cpg";

  std::vector<uint8_t> bytes;
  if (flags & 8) {
    bytes.assign(data + kLeadBytes, data + size);
  } else {
    bytes = PackLikeTheProgram(data + kLeadBytes, size - kLeadBytes);
    // A packed container has at least 8 bytes and loses at most 7, so only an unpacked, empty
    // payload leaves nothing here.
    bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), flags & 7));
  }

  // The outcome is predicted from the deciphered bytes before the run, so that oversized pictures
  // and grids are skipped without starting the program.
  const std::vector<uint8_t> plain = Unpacked(bytes);
  const JpegProbe probe = ProbeJpegHeader(plain.data(), plain.size());
  if (probe.headerRead && int64_t{probe.width} * probe.height > kLargestPicture) return 0;
  const int32_t columns = CountOf(columnCharacter);
  const int32_t rows = CountOf(rowCharacter);
  const Grid grid = GridOf(probe.width, probe.height, columns, rows);
  if (TileCount(grid) > kMostTiles) return 0;

  EnterCleanScratch();
  {
    // The enclosing block closes the file, and so flushes it, before the program opens it.
    std::ofstream file(container, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  CaptureStdout();
  int returned = -1;
  const int fatal = RunCatchingFatalExit(RunTilingBody, &returned);
  const std::string out = CapturedStdout();
  // Released here once, ahead of the several returns below.
  FreeUnpackedBuffers();
  ReleaseAllReservations();
  // When a fatal exit was caught, returned still holds -1 and the caught code counts instead.
  const int code = fatal == kBodyReturned ? returned : fatal;

  // Tested before the short name, because an empty container must be reported as not found
  // whatever its name.
  if (bytes.empty()) {
    FUZZ_CHECK(code == 14 && EndsWith(out, "ERROR: input file photo_xx*.cpg not found\n"), out);
    return 0;
  }
  if (nameIndex == kShortNameIndex) {
    FUZZ_CHECK(
        code == 14 && EndsWith(out, "ERROR: container name " + container + " is too short\n"), out);
    return 0;
  }
  if (code == 1) {
    // Code 1 is accepted when nothing was printed after the loading line, or with one of the
    // out-of-memory messages.
    FUZZ_CHECK(EndsWith(out, "loading cpg=(" + container + ") ") ||
                   out.find("ERROR: not enough memory for a ") != std::string::npos ||
                   EndsWith(out, "Not enough memory  \n"),
               out);
    return 0;
  }
  // Past a fatal decoding error the picture is the one the header announced.
  FUZZ_CHECK(probe.headerRead, "decoded what libjpeg cannot read the header of\n" + out);
  if (!grid.fits) {
    char line[200];
    snprintf(line, sizeof line, "ERROR: cannot cut a %dx%d picture into %d columns and %d rows\n",
             probe.width, probe.height, columns, rows);
    FUZZ_CHECK(code == 16 && EndsWith(out, line), out);
    CheckTileFiles({}, container, out);
    return 0;
  }
  // A grid with a negative count also ends here: the run must finish normally, and the expected
  // map is empty.
  FUZZ_CHECK(code == 0 && EndsWith(out, "done\n"),
             "exit code " + std::to_string(code) + "\n" + out);
  CheckTileFiles(ExpectedTileFiles(grid, base), container, out);
  return 0;
}
