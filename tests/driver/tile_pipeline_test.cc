// WriteTiles compresses the next tile file while it writes one when it may use
// more than one CPU, and one file after the other otherwise. Both must print
// and write exactly the same.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"
#include "driver/tile_loop.h"
#include "support/reserve.h"

namespace {

struct Outcome {
  std::string printed;
  int32_t notWritten = 0;
  std::map<std::string, Bytes> files;
};

// Restricts the calling thread to its last allowed CPU while it lives (the
// benchmarks pin their one-core runs to the first).
class OneCpu {
 public:
  OneCpu() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; cpu--) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

Outcome Tile(PhotoImage& picture, int32_t columns, int32_t rows,
             const std::vector<std::string>& blocked, PictureRowsWait waitForRows = nullptr,
             bool releaseTiledRows = false, PictureRowsLet letRowsFill = nullptr) {
  ScratchDir dir;
  ChangeDir in(dir.path());
  // A directory in a tile file's place makes that file impossible to create.
  for (const std::string& name : blocked) mkdir(name.c_str(), 0755);
  Outcome outcome;
  testing::internal::CaptureStdout();
  outcome.notWritten =
      WriteTiles(picture, columns, rows, "p", waitForRows, releaseTiledRows, letRowsFill);
  outcome.printed = testing::internal::GetCapturedStdout();
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.is_regular_file()) {
      outcome.files[entry.path().filename()] = ReadFileBytes(entry.path());
    }
  }
  return outcome;
}

// The same standard output and the same files, byte for byte.
void ExpectSameOutcome(const Outcome& got, const Outcome& expected) {
  EXPECT_EQ(got.printed, expected.printed);
  ASSERT_EQ(got.files.size(), expected.files.size());
  for (const auto& [name, bytes] : expected.files) {
    ASSERT_TRUE(got.files.count(name)) << name;
    EXPECT_TRUE(got.files.at(name) == bytes) << name;
  }
}

struct GridCase {
  const char* label;
  int32_t width, height, columns, rows;
  std::vector<std::string> blocked;
};

// Hashed RGB bytes for a case's picture: every tile and level differs.
std::vector<uint8_t> GridPixels(const GridCase& c) {
  std::vector<uint8_t> pixels(size_t{3} * c.width * c.height);
  for (size_t i = 0; i < pixels.size(); i++) {
    pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  }
  return pixels;
}

TEST(WriteTiles, PrintsAndWritesTheSameWithOneCpuAsWithMany) {
  const GridCase cases[] = {
      {"power-of-two tiles", 128, 128, 4, 4, {}},
      {"odd tiles, compressed files refused", 75, 45, 3, 3, {}},
      {"files that cannot be created", 64, 64, 2, 2, {"p00.tmt", "p11c.tmt", "p10c.tmt"}},
      {"one tile", 16, 16, 1, 1, {}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> pixels = GridPixels(c);
    PhotoImage picture = {c.width, c.height, pixels.data(), "pipeline"};
    const Outcome many = Tile(picture, c.columns, c.rows, c.blocked);
    Outcome one;
    {
      OneCpu pinned;
      one = Tile(picture, c.columns, c.rows, c.blocked);
    }
    ExpectSameOutcome(one, many);
    EXPECT_EQ(many.notWritten, one.notWritten);
    EXPECT_EQ(many.notWritten, static_cast<int32_t>(c.blocked.size()));
    EXPECT_GT(many.files.size(), 0u);
  }
}

// Rows of tiles given back to the system once their files are written (at once,
// or a piece before each later file while one thread does every file) are rows
// nothing reads again: the files are those of a run that gives nothing back.
// Rows of tiles here span several 2 MiB pieces, and a tile's files less than one.
TEST(WriteTiles, GivesBackOnlyRowsNoFileStillReads) {
  const int32_t width = 1024, height = 4096;
  unsigned char* pixels = nullptr;
  Reserve(&pixels, int64_t{3} * width * height, "given back");
  ASSERT_NE(pixels, nullptr);
  const auto fill = [&] {
    for (int64_t i = 0; i < int64_t{3} * width * height; i++) {
      pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    }
  };
  PhotoImage picture = {width, height, pixels, "given back"};
  const struct { int32_t columns, rows; } grids[] = {{1, 4}, {4, 8}, {2, 3}};
  for (const auto& grid : grids) {
    SCOPED_TRACE(std::to_string(grid.columns) + " x " + std::to_string(grid.rows));
    fill();
    const Outcome kept = Tile(picture, grid.columns, grid.rows, {});
    for (const bool oneCpu : {false, true}) {
      SCOPED_TRACE(oneCpu ? "one CPU" : "all CPUs");
      fill();
      std::optional<OneCpu> pinned;
      if (oneCpu) pinned.emplace();
      const Outcome released = Tile(picture, grid.columns, grid.rows, {}, nullptr, true);
      pinned.reset();
      ExpectSameOutcome(released, kept);
    }
    // With a filler let on row by row, each row goes back at once.
    fill();
    OneCpu pinned;
    const Outcome let = Tile(picture, grid.columns, grid.rows, {}, nullptr, true, [](int32_t) {});
    ExpectSameOutcome(let, kept);
  }
}

// A picture that fills from the top only as far as the tile loop has asked, as
// the decoder fills it: rows nobody asked for hold a colour no tile shows.
struct FillingPicture {
  std::mutex lock;
  const std::vector<uint8_t>* decoded = nullptr;
  std::vector<uint8_t>* store = nullptr;
  int32_t rowBytes = 0;
  int32_t filled = 0;
  int32_t largestAsk = 0;
  int32_t let = INT32_MAX;    // rows the tile loop has let fill
  std::vector<int32_t> lets;  // what it let, in order, each once
  int32_t asksBeyondLet = 0;  // waits a filler held at the let would never end
};
FillingPicture filling;

void LetRows(int32_t rows) {
  std::lock_guard<std::mutex> hold(filling.lock);
  if (filling.lets.empty() || filling.lets.back() != rows) filling.lets.push_back(rows);
  filling.let = rows;
}

void FillRows(int32_t rows) {
  std::lock_guard<std::mutex> hold(filling.lock);
  filling.largestAsk = std::max(filling.largestAsk, rows);
  if (rows > filling.let) filling.asksBeyondLet++;
  if (rows <= filling.filled) return;
  // Decoding takes its time: a thread that reads without asking reads too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::copy(filling.decoded->begin() + int64_t{filling.filled} * filling.rowBytes,
            filling.decoded->begin() + int64_t{rows} * filling.rowBytes,
            filling.store->begin() + int64_t{filling.filled} * filling.rowBytes);
  filling.filled = rows;
}

TEST(WriteTiles, ReadsNoRowBeforeItHasWaitedForIt) {
  const GridCase cases[] = {
      {"power-of-two tiles", 128, 128, 4, 4, {}},
      {"rows below the grid", 64, 70, 2, 3, {}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> pixels = GridPixels(c);
    PhotoImage whole = {c.width, c.height, pixels.data(), "whole"};
    const Outcome expected = Tile(whole, c.columns, c.rows, {});

    // With many CPUs files are compressed ahead; with one, each tile's two
    // files come from one compressor call.
    for (const bool oneCpu : {false, true}) {
      SCOPED_TRACE(oneCpu ? "one CPU" : "all CPUs");
      std::vector<uint8_t> store(pixels.size(), 0xEE);
      filling.decoded = &pixels;
      filling.store = &store;
      filling.rowBytes = 3 * c.width;
      filling.filled = 0;
      filling.largestAsk = 0;
      filling.let = INT32_MAX;
      PhotoImage growing = {c.width, c.height, store.data(), "growing"};
      std::optional<OneCpu> pinned;
      if (oneCpu) pinned.emplace();
      const Outcome got = Tile(growing, c.columns, c.rows, {}, FillRows);
      pinned.reset();

      ExpectSameOutcome(got, expected);
      // The loop asks for the grid's rows and no more.
      const int32_t th = c.height / c.rows;
      EXPECT_EQ(filling.largestAsk, c.height / th * th);
    }
  }
}

// A filler let fill row by row (as the decoder on one CPU is held) is never
// waited for beyond what it was let fill, so it never stalls the run; on one
// CPU it is let on a row of tiles at a time, from the first row of tiles to the
// whole picture, and on several (where files of later rows are compressed
// ahead) to the whole picture at once.
TEST(WriteTiles, WaitsOnlyForRowsItHasLetFill) {
  const GridCase cases[] = {
      {"power-of-two tiles", 128, 128, 4, 4, {}},
      {"rows below the grid", 64, 70, 2, 3, {}},
      {"one row of tiles", 64, 32, 2, 1, {}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> pixels = GridPixels(c);
    PhotoImage whole = {c.width, c.height, pixels.data(), "whole"};
    const Outcome expected = Tile(whole, c.columns, c.rows, {});
    const int32_t th = c.height / c.rows;
    for (const bool oneCpu : {false, true}) {
      SCOPED_TRACE(oneCpu ? "one CPU" : "all CPUs");
      std::vector<uint8_t> store(pixels.size(), 0xEE);
      filling.decoded = &pixels;
      filling.store = &store;
      filling.rowBytes = 3 * c.width;
      filling.filled = 0;
      filling.largestAsk = 0;
      filling.let = 0;
      filling.lets.clear();
      filling.asksBeyondLet = 0;
      PhotoImage growing = {c.width, c.height, store.data(), "growing"};
      std::optional<OneCpu> pinned;
      if (oneCpu) pinned.emplace();
      const Outcome got = Tile(growing, c.columns, c.rows, {}, FillRows, false, LetRows);
      pinned.reset();

      ExpectSameOutcome(got, expected);
      EXPECT_EQ(filling.asksBeyondLet, 0);
      std::vector<int32_t> lets;
      if (oneCpu) {
        for (int32_t row = 1; row <= c.rows; row++) lets.push_back(row * th);
      }
      if (lets.empty() || lets.back() != c.height) lets.push_back(c.height);
      EXPECT_EQ(filling.lets, lets);
    }
  }
}

}  // namespace
