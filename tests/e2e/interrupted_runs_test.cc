// Runs cut short or raced, end to end: packing and tiling killed by SIGINT,
// SIGTERM or SIGHUP at chosen and at random moments, tiling out of memory half
// way, and packing that replaces the container while it is being read or tiled.
// What is left is whole or absent (never a cut container, never a cut tile
// file), standard output sent to a file keeps what was printed, and a rerun
// gives the very bytes of an uninterrupted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "e2e/hostile_outcome.h"
#include "e2e/tiling_fixture.h"

namespace {

using Files = std::map<std::string, Bytes>;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Every file of dir but the log and the pictures given to pack.
Files FilesIn(const std::string& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "tm.log" || name.ends_with(".jpg") || name.ends_with(".png")) continue;
    if (name.rfind(".pictiler-", 0) == 0) continue;  // packing's, looked at by TemporariesIn
    files[name] = ReadFileBytes(entry.path().string());
  }
  return files;
}

// A picture made large by application segments the decoder skips: packing it
// takes long enough for a kill or a reader to land while the container is written.
Bytes PaddedJpeg(int width, int height, size_t padding) {
  const Bytes jpeg = SmallJpeg(width, height);
  Bytes padded(jpeg.begin(), jpeg.begin() + 2);
  for (size_t added = 0, n = 0; added < padding; n++) {
    const size_t length = std::min<size_t>(65533, padding - added);
    padded.insert(padded.end(), {0xFF, 0xEF, static_cast<uint8_t>((length + 2) >> 8),
                                 static_cast<uint8_t>(length + 2)});
    for (size_t i = 0; i < length; i++) padded.push_back(static_cast<uint8_t>(i * 13 + n));
    added += length;
  }
  padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
  return padded;
}

double SecondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A run that was sent a signal ended by that signal, or had finished before it came.
void ExpectEndedBy(const RunResult& result, int signalNumber) {
  ASSERT_FALSE(result.timedOut);
  if (result.signal != 0) {
    EXPECT_EQ(result.signal, signalNumber);
  } else {
    EXPECT_EQ(result.exitCode, 0) << result.out;
  }
}

// Killed while the new container is being made, packing leaves the old
// container or the new one, whole, and no temporary file.
TEST(InterruptedRuns, KilledPackingLeavesAWholeContainer) {
  ScratchDir dir;
  const Bytes newPicture = PaddedJpeg(32, 32, 6 << 20);
  const Bytes oldContainer = Packed(SmallJpeg(16, 16));
  WriteFileBytes(dir / "pic.jpg", newPicture);
  const double seconds = SecondsOf([&] { RunPictiler(dir.path(), {"pic.jpg"}); });
  std::mt19937 random(16);
  std::uniform_real_distribution<double> moment(0, 1.2 * seconds);
  int interrupted = 0;
  for (int round = 0; round < 10; round++) {
    for (int signalNumber : kEndingSignals) {
      SCOPED_TRACE(std::to_string(round) + ": signal " + std::to_string(signalNumber));
      WriteFileBytes(dir / "photo_44pic.cpg", oldContainer);
      RunOptions options;
      options.signalNumber = signalNumber;
      options.signalAfterMicroseconds = static_cast<long>(moment(random) * 1e6);
      const RunResult result = RunPictiler(dir.path(), {"pic.jpg"}, options);
      ExpectEndedBy(result, signalNumber);
      if (result.signal != 0) interrupted++;
      const Bytes container = ReadFileBytes(dir / "photo_44pic.cpg");
      EXPECT_TRUE(container == oldContainer || container == Packed(newPicture))
          << "a container of " << container.size() << " bytes";
      EXPECT_TRUE(TemporariesIn(dir.path()).empty());
    }
  }
  EXPECT_GT(interrupted, 0);
}

// A reader looking at the container while packing replaces it finds the old
// container or the new one, never an emptied or half-written file.
TEST(InterruptedRuns, ContainerIsNeverSeenHalfWritten) {
  ScratchDir dir;
  const Bytes newPicture = PaddedJpeg(32, 32, 6 << 20);
  const Bytes oldContainer = Packed(SmallJpeg(16, 16));
  const uintmax_t newLength = Packed(newPicture).size();
  WriteFileBytes(dir / "pic.jpg", newPicture);
  for (int round = 0; round < 3; round++) {
    WriteFileBytes(dir / "photo_44pic.cpg", oldContainer);
    std::atomic<bool> packed{false};
    std::set<uintmax_t> lengths;
    std::thread reader([&] {
      const std::string name = dir / "photo_44pic.cpg";
      while (!packed) {
        struct stat info;
        lengths.insert(stat(name.c_str(), &info) == 0 ? static_cast<uintmax_t>(info.st_size)
                                                      : UINTMAX_MAX);
      }
    });
    const RunResult result = RunPictiler(dir.path(), {"pic.jpg"});
    packed = true;
    reader.join();
    EXPECT_EQ(result.exitCode, 0);
    for (uintmax_t length : lengths) {
      EXPECT_TRUE(length == oldContainer.size() || length == newLength)
          << "seen "
          << (length == UINTMAX_MAX ? "no container" : std::to_string(length) + " bytes");
    }
    EXPECT_EQ(ReadFileBytes(dir / "photo_44pic.cpg"), Packed(newPicture));
  }
}

class InterruptedTiling : public testing::Test {
 protected:
  void SetUp() override {
    picture_ = MakeTestPicture(512, 512);
    PackPictureAs(reference_, picture_, "photo_22pic.cpg");
    container_ = ReadFileBytes(reference_ / "photo_22pic.cpg");
    const RunResult clean = RunPictiler(reference_.path());
    ASSERT_EQ(clean.exitCode, 0);
    out_ = clean.out;
    files_ = FilesIn(reference_.path());
  }

  // Every file left is one an uninterrupted run writes, byte for byte; standard
  // output sent to a file holds the lines printed before the end; a rerun then
  // writes everything as an uninterrupted run does.
  void ExpectWholeAndRerunnable(const ScratchDir& dir, const std::string& out) {
    for (const auto& [name, bytes] : FilesIn(dir.path())) {
      SCOPED_TRACE(name);
      ASSERT_EQ(files_.count(name), 1u) << "not written by a whole run";
      EXPECT_TRUE(bytes == files_.at(name)) << "cut: " << bytes.size() << " bytes";
    }
    EXPECT_EQ(out, out_.substr(0, out.size())) << "standard output is no prefix of a whole run's";
    const RunResult rerun = RunPictiler(dir.path());
    EXPECT_EQ(rerun.exitCode, 0);
    EXPECT_EQ(rerun.out, out_);
    EXPECT_TRUE(FilesIn(dir.path()) == files_);
  }

  TestPicture picture_;
  ScratchDir reference_;
  Bytes container_;
  std::string out_;
  Files files_;
};

// Signalled as soon as the first tile file exists, while it is being written:
// that file is removed, and the lines printed up to then are in the output file.
TEST_F(InterruptedTiling, SignalWhileATileFileIsWritten) {
  for (int signalNumber : kEndingSignals) {
    SCOPED_TRACE(signalNumber);
    ScratchDir dir;
    WriteFileBytes(dir / "photo_22pic.cpg", container_);
    RunOptions options;
    options.signalNumber = signalNumber;
    options.signalWhenExists = dir / "pic00.tmt";
    options.stdoutFile = dir / "out.txt";
    const RunResult result = RunPictiler(dir.path(), {}, options);
    ASSERT_TRUE(result.signalSent);
    ExpectEndedBy(result, signalNumber);
    const std::string out = ReadFileText(dir / "out.txt");
    std::filesystem::remove(dir / "out.txt");
    EXPECT_NE(out.find("tiling=(256x256)\ncreating 1 of 4  (0x0)\n"), std::string::npos) << out;
    ExpectWholeAndRerunnable(dir, out);
  }
}

TEST_F(InterruptedTiling, KilledAtRandomMoments) {
  const double seconds = SecondsOf([&] {
    ScratchDir dir;
    WriteFileBytes(dir / "photo_22pic.cpg", container_);
    RunPictiler(dir.path());
  });
  std::mt19937 random(1616);
  std::uniform_real_distribution<double> moment(0, seconds);
  for (int round = 0; round < 6; round++) {
    for (int signalNumber : kEndingSignals) {
      SCOPED_TRACE(std::to_string(round) + ": signal " + std::to_string(signalNumber));
      ScratchDir dir;
      WriteFileBytes(dir / "photo_22pic.cpg", container_);
      RunOptions options;
      options.signalNumber = signalNumber;
      options.signalAfterMicroseconds = static_cast<long>(moment(random) * 1e6);
      options.stdoutFile = dir / "out.txt";
      const RunResult result = RunPictiler(dir.path(), {}, options);
      ExpectEndedBy(result, signalNumber);
      const std::string out = ReadFileText(dir / "out.txt");
      std::filesystem::remove(dir / "out.txt");
      ExpectWholeAndRerunnable(dir, out);
    }
  }
}

#ifndef PICTILER_SANITIZE
// A tiling run in dir, its earlier tile files removed first, with at most
// megabytes of address space, on one CPU or on all.
RunResult TileWithin(const ScratchDir& dir, long megabytes, bool oneCpu) {
  for (const std::string& name : TileFilesIn(dir)) std::filesystem::remove(dir / name);
  RunOptions options;
  options.addressSpaceLimit = megabytes << 20;
  options.oneCpu = oneCpu;
  return RunPictiler(dir.path(), {}, options);
}

// Out of memory while a tile is compressed: the run ends with exit code 1, the
// tile file it was writing is removed and named on standard error. The limit
// that makes the compressor, not the decoder, run short is searched for. On all
// CPUs files are compressed ahead of the writer; on one, each tile's two files
// come from one compressor call, the compressed file created once the plain
// one is closed (and the run needs less memory: no file is compressed ahead).
TEST_F(InterruptedTiling, OutOfMemoryRemovesTheUnfinishedTileFile) {
  ScratchDir dir;
  const TestPicture large = MakeTestPicture(2048, 2048);
  PackPictureAs(dir, large, "photo_11big.cpg");
  const TilingModel model = ModelTiling(2048, 2048, 1, 1, "big");
  int ended = 0;
  for (const bool oneCpu : {false, true}) {
    SCOPED_TRACE(oneCpu ? "one CPU" : "all CPUs");
    const long lowest = oneCpu ? 20 : 120, highest = oneCpu ? 60 : 400, step = oneCpu ? 4 : 20;
    for (long megabytes = lowest; megabytes <= highest; megabytes += step) {
      const RunResult result = TileWithin(dir, megabytes, oneCpu);
      if (result.exitCode != 1 || !result.out.ends_with("Not enough memory  \n")) continue;
      SCOPED_TRACE(std::to_string(megabytes) + " MiB");
      ended++;
      // One line per file that was open: the one being written, and with the
      // compression of the next file overlapped, that one too.
      std::set<std::string> removed;
      const std::regex line("removed unfinished file (big00c?\\.tmt)\n");
      for (std::sregex_iterator it(result.err.begin(), result.err.end(), line), end; it != end;
           ++it) {
        removed.insert((*it)[1]);
      }
      EXPECT_FALSE(removed.empty()) << result.err;
      // Before them, why the run ended and what to change, and the file whose
      // compression ran short: the one being written.
      const std::regex shortAt("pictiler: memory ran short compressing (big00c?\\.tmt)\n");
      std::smatch named;
      ASSERT_TRUE(std::regex_search(result.err, named, shortAt)) << result.err;
      EXPECT_TRUE(removed.count(named[1])) << result.err;
      EXPECT_EQ(std::regex_replace(std::regex_replace(result.err, line, ""), shortAt, ""),
                "pictiler: not enough memory to compress the 2048x2048 tiles of photo_11big.cpg; "
                "more columns and rows give smaller tiles, which need less\n");
      for (const std::string& name : removed) EXPECT_FALSE(FileExists(dir / name)) << name;
      // What stays was finished before memory ran out.
      for (const std::string& name : TileFilesIn(dir)) {
        const TileFileModel& file = model.files.at(name);
        int64_t length = 32;
        for (const auto& [w, h] : file.keptLevels) length += LevelBytes(file, w, h);
        EXPECT_EQ(static_cast<int64_t>(ReadFileBytes(dir / name).size()), length) << name;
      }
      break;
    }
  }
  if (ended == 0) {
    GTEST_SKIP() << "no address space limit tried ran the compressor short";
  }
}

// Out of memory with many files of a run compressed ahead at once: whichever
// call runs short, the message comes right after the "%d: " of that call's own
// file (named on standard error), with standard output up to there as in a run
// that has memory enough. A call for a file further ahead than the one being
// written must wait until the writer reaches its file. The tiles are large
// enough that the recorders' calls, not only the first file's, run short in the
// sweep; every limit that ends the run so is checked. (With the recorders'
// wait left out, a call further ahead prints at the file being written, and
// the names differ.)
TEST_F(InterruptedTiling, OutOfMemoryMessageFollowsTheFileBeingWritten) {
  ScratchDir dir;
  const TestPicture large = MakeTestPicture(4096, 4096);
  PackPictureAs(dir, large, "photo_44big.cpg");
  const RunResult whole = RunPictiler(dir.path(), {});
  ASSERT_EQ(whole.exitCode, 0) << whole.out;
  // The files in the order they are written (row by row, plain then compressed).
  std::vector<std::string> order;
  for (int row = 0; row < 4; row++) {
    for (int column = 0; column < 4; column++) {
      const std::string tile = "big" + std::to_string(column) + std::to_string(row);
      order.push_back(tile + ".tmt");
      order.push_back(tile + "c.tmt");
    }
  }
  const std::regex fileLine("(^|\n)[0-9]+: ");
  const std::regex shortAt("pictiler: memory ran short compressing (big[0-9][0-9]c?\\.tmt)\n");
  int ended = 0;
  for (const bool oneCpu : {false, true}) {
    SCOPED_TRACE(oneCpu ? "one CPU" : "all CPUs");
    // On all CPUs a recorder's message waits until the writer is at its file,
    // before any of that file's countdown; on one CPU the call may run short
    // after it has delivered level 0, whose countdown then comes first.
    const std::regex endOfBefore(oneCpu ? "\n[0-9]+: ([0-9]+ )?$" : "\n[0-9]+: $");
    // Without recorders the run needs less memory.
    const long lowest = oneCpu ? 56 : 100, highest = oneCpu ? 100 : 300, step = oneCpu ? 2 : 4;
    for (long megabytes = lowest; megabytes <= highest; megabytes += step) {
      const RunResult result = TileWithin(dir, megabytes, oneCpu);
      const std::string message = "Not enough memory  \n";
      if (result.exitCode != 1 || !result.out.ends_with(message)) continue;
      SCOPED_TRACE(std::to_string(megabytes) + " MiB");
      ended++;
      const std::string before = result.out.substr(0, result.out.size() - message.size());
      EXPECT_TRUE(whole.out.starts_with(before)) << result.out;
      EXPECT_TRUE(std::regex_search(before, endOfBefore)) << result.out;
      // The "%d: " the message follows is that of the file whose call ran short.
      const auto lines = std::distance(std::sregex_iterator(before.begin(), before.end(), fileLine),
                                       std::sregex_iterator());
      ASSERT_GE(lines, 1) << result.out;
      ASSERT_LE(lines, static_cast<long>(order.size())) << result.out;
      std::smatch named;
      ASSERT_TRUE(std::regex_search(result.err, named, shortAt)) << result.err;
      EXPECT_EQ(named[1], order[lines - 1]) << result.out << result.err;
    }
  }
  if (ended == 0) GTEST_SKIP() << "no address space limit tried ran it short";
}
#endif

// Packing replaces the container again and again, alternating two pictures of
// different sizes, while tiling runs in the same folder: every tiling run tiles
// one picture or the other, whole.
TEST(InterruptedRuns, TilingWhilePackingReplacesTheContainer) {
  ScratchDir dir;
  ScratchDir references[2];
  const TestPicture pictures[2] = {MakeTestPicture(64, 64), MakeTestPicture(64, 48)};
  Bytes jpegs[2];
  Files expected[2];
  for (int i = 0; i < 2; i++) {
    jpegs[i] = PaddedJpeg(pictures[i].width, pictures[i].height, (1 + i) << 19);
    WriteFileBytes(references[i] / "photo_44pic.cpg", Packed(jpegs[i]));
    ASSERT_EQ(RunPictiler(references[i].path()).exitCode, 0);
    expected[i] = FilesIn(references[i].path());
    expected[i].erase("photo_44pic.cpg");
  }
  // Both name the same container: the last four characters become ".cpg".
  WriteFileBytes(dir / "pic.jpg", jpegs[0]);
  WriteFileBytes(dir / "pic.png", jpegs[1]);
  WriteFileBytes(dir / "photo_44pic.cpg", Packed(jpegs[0]));
  std::atomic<bool> tilingDone{false};
  std::atomic<int> packings{0};
  std::thread packer([&] {
    for (int i = 0; !tilingDone; i++) {
      RunPictiler(dir.path(), {i % 2 ? "pic.jpg" : "pic.png"});
      packings++;
    }
  });
  int seen[2] = {0, 0};
  for (int run = 0; run < 24; run++) {
    SCOPED_TRACE(run);
    const RunResult result = RunPictiler(dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.out;
    Files tiles = FilesIn(dir.path());
    tiles.erase("photo_44pic.cpg");
    int which = tiles == expected[0] ? 0 : tiles == expected[1] ? 1 : -1;
    EXPECT_NE(which, -1) << "tiles of neither picture\n" << result.out;
    if (which < 0) continue;
    seen[which]++;
    const std::string length = std::to_string(Packed(jpegs[which]).size());
    EXPECT_NE(result.out.find("filein=(photo_44pic.cpg) (" + length + ") (4x4)\n"),
              std::string::npos)
        << result.out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().extension() == ".tmt") std::filesystem::remove(entry.path());
    }
  }
  tilingDone = true;
  packer.join();
  EXPECT_TRUE(TemporariesIn(dir.path()).empty());
  EXPECT_GT(packings, 0);
}

}  // namespace
