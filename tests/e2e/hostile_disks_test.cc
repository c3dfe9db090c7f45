// Failing disks and folders, end to end: a read-only folder, a container that
// cannot be written (a full device, a file size limit, a path through a file),
// entries named like a container that are no readable file, a log that cannot
// be written, a container too large for memory. The run says what was lost and
// never ends in "done" over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/hostile_outcome.h"
#include "e2e/tiling_fixture.h"

namespace {

const std::string kNotFound = "ERROR: input file photo_xx*.cpg not found\n";

// Runs the program in dir made read-only by a bind mount in a private mount
// namespace (root ignores permission bits; a mount does not).
constexpr char kReadOnlyScript[] =
    "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" && cd \"$0\" && exec \"$@\"";

bool ReadOnlyMountsWork(const ScratchDir& dir) {
  const RunResult probe = RunProgram({"/usr/bin/unshare", "-m", "/bin/sh", "-c", kReadOnlyScript,
                                      dir.path(), "/bin/sh", "-c", "! touch probe 2>/dev/null"});
  return probe.exitCode == 0 && !FileExists(dir / "probe");
}

RunResult RunInReadOnly(const ScratchDir& dir, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/unshare", "-m",       "/bin/sh",      "-c",
                                   kReadOnlyScript,    dir.path(), PICTILER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

TEST(HostileDisks, ReadOnlyFolder) {
  ScratchDir dir;
  if (!ReadOnlyMountsWork(dir)) GTEST_SKIP() << "no private mount namespace here";
  const TestPicture picture = MakeTestPicture(32, 32);
  const int64_t length = PackPictureAs(dir, picture, "photo_22ro.cpg");
  WriteFileBytes(dir / "pic.jpg", picture.jpeg);

  const RunResult tiled = RunInReadOnly(dir);
  ExpectDefinedEnding(tiled);
  EXPECT_EQ(tiled.exitCode, 15);
  std::string expected =
      TilingPreamble("photo_22ro.cpg", length, 2, 2, "ro", 32, 32) + "tiling=(16x16)\n";
  for (int tile = 0; tile < 4; tile++) {
    const std::string stem = "ro" + std::to_string(tile % 2) + std::to_string(tile / 2);
    expected += "creating " + std::to_string(tile + 1) + " of 4  (" + std::to_string(tile % 2) +
                "x" + std::to_string(tile / 2) + ")\nERROR: cannot write " + stem +
                ".tmt\nERROR: cannot write " + stem + "c.tmt\n";
  }
  EXPECT_EQ(tiled.out, expected + "ERROR: 8 tile files not written\n");
  EXPECT_TRUE(TileFilesIn(dir).empty());

  const RunResult packed = RunInReadOnly(dir, {"pic.jpg"});
  EXPECT_EQ(packed.exitCode, 15);
  EXPECT_EQ(packed.out, std::string(kBanner) +
                            "convert (pic.jpg) to (photo_44pic.cpg)=ERROR: cannot write "
                            "photo_44pic.cpg\n");
}

TEST(HostileDisks, ContainerThatCannotBeWritten) {
  struct Case {
    const char* what;
    std::string argument;
    void (*prepare)(const ScratchDir& dir);
    long fileSizeLimit;
  } cases[] = {
      {"a full device", "pic.jpg",
       [](const ScratchDir& d) {
         std::filesystem::create_symlink("/dev/full", d / "photo_44pic.cpg");
       },
       0},
      {"a folder of that name", "pic.jpg",
       [](const ScratchDir& d) { std::filesystem::create_directory(d / "photo_44pic.cpg"); }, 0},
      {"a file size limit", "pic.jpg", [](const ScratchDir&) {}, 300},
      {"a path through a file", "in/pic.jpg",
       [](const ScratchDir& d) {
         std::filesystem::create_directory(d / "in");
         std::filesystem::copy_file(d / "pic.jpg", d / "in/pic.jpg");
         WriteFileText(d / "photo_44in", "a file, not a folder");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteFileBytes(dir / "pic.jpg", SmallJpeg(32, 32));
    c.prepare(dir);
    RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    const RunResult result = RunPictiler(dir.path(), {c.argument}, options);
    const std::string container = "photo_44" + c.argument.substr(0, c.argument.size() - 4) + ".cpg";
    ExpectDefinedEnding(result);
    EXPECT_EQ(result.exitCode, 15);
    EXPECT_EQ(result.out, std::string(kBanner) + "convert (" + c.argument + ") to (" + container +
                              ")=ERROR: cannot write " + container + "\n");
    // A cut container would later be tiled as if whole: none may be left behind,
    // while what stood there before (the link, the folder) stays.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(dir / container, ec);
    EXPECT_FALSE(std::filesystem::is_regular_file(status)) << "a partial container was left";
    if (std::string(c.what) == "a full device") {
      EXPECT_TRUE(std::filesystem::is_symlink(status));
    }
  }
}

// Entries the listing finds but that hold no container; a dangling link is also
// what a container removed between the listing and the reading looks like.
TEST(HostileDisks, ContainerNamesThatAreNoReadableFile) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"a dangling link",
       [](const std::string& p) { std::filesystem::create_symlink("gone.cpg", p); }},
      {"a link to itself", [](const std::string& p) { std::filesystem::create_symlink(p, p); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"a link to a device",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"an empty file", [](const std::string& p) { WriteFileText(p, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.make(dir / "photo_44x.cpg");
    RunOptions options;
    options.timeoutSeconds = 20;
    const RunResult result = RunPictiler(dir.path(), {}, options);
    ExpectDefinedEnding(result);
    EXPECT_EQ(result.exitCode, 14);
    EXPECT_EQ(result.out, std::string(kBanner) + kNotFound);
  }
}

// A named pipe opened for reading would wait for a writer that never comes; it
// is no file to pack or tile, and the run must not hang on it.
TEST(HostileDisks, NamedPipeIsNeitherPackedNorTiled) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "photo_44x.cpg").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);
  RunOptions options;
  options.timeoutSeconds = 20;
  const RunResult tiling = RunPictiler(dir.path(), {}, options);
  ExpectDefinedEnding(tiling);
  EXPECT_EQ(tiling.exitCode, 14);
  const RunResult packing = RunPictiler(dir.path(), {"pipe.jpg"}, options);
  EXPECT_FALSE(packing.timedOut);
  EXPECT_EQ(packing.exitCode, 13);
  EXPECT_EQ(packing.out, std::string(kBanner) + "ERROR: input file pipe.jpg not found\n");
}

// The log takes the decoder's warning about the cut picture; a log that cannot
// be written loses only that.
TEST(HostileDisks, LogThatCannotBeWritten) {
  const TestPicture picture = MakeTestPicture(32, 32);
  const Bytes cut(picture.jpeg.begin(), picture.jpeg.end() - 40);
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"a full device",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/full", p); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.make(dir / "tm.log");
    WriteFileBytes(dir / "photo_22x.cpg", Packed(cut));
    const RunResult result = RunPictiler(dir.path());
    ExpectDefinedEnding(result);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(TileFilesIn(dir).size(), 8u);
  }
}

TEST(HostileDisks, ContainerTooLargeForMemory) {
#ifdef PICTILER_SANITIZE
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address space limit";
#endif
  ScratchDir dir;
  // Sparse: it takes no disk space.
  WriteFileText(dir / "photo_44big.cpg", "");
  std::filesystem::resize_file(dir / "photo_44big.cpg", 3LL << 30);
  RunOptions options;
  options.addressSpaceLimit = 1L << 30;
  const RunResult result = RunPictiler(dir.path(), {}, options);
  ExpectDefinedEnding(result);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.out.ends_with("ERROR: not enough memory for photo_44big.cpg\n")) << result.out;
}

}  // namespace
