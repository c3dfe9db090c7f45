// Failing disks and folders, end to end: a read-only folder, a container that
// cannot be written (a full device, a file size limit, a path through a file),
// entries named like a container that are no readable file, a log that cannot
// be written, a container too large for memory. The run says what was lost and
// never ends in "done" over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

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
      // Writing through it would create a file wherever the link points.
      {"a dangling link", "pic.jpg",
       [](const ScratchDir& d) {
         std::filesystem::create_directory(d / "elsewhere");
         std::filesystem::create_symlink(d / "elsewhere/x", d / "photo_44pic.cpg");
       },
       0},
      // No one reads it: opening it to write would wait for good.
      {"a named pipe", "pic.jpg",
       [](const ScratchDir& d) { ASSERT_EQ(mkfifo((d / "photo_44pic.cpg").c_str(), 0644), 0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteFileBytes(dir / "pic.jpg", SmallJpeg(32, 32));
    c.prepare(dir);
    RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    options.timeoutSeconds = 20;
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
    if (std::string(c.what) == "a full device" || std::string(c.what) == "a dangling link") {
      EXPECT_TRUE(std::filesystem::is_symlink(status));
    }
    EXPECT_FALSE(FileExists(dir / "elsewhere/x")) << "written through a dangling link";
    EXPECT_TRUE(TemporariesIn(dir.path()).empty());
  }
}

// A link to a file that exists is written through, as copying does: the link
// stays and the file it names holds the container.
TEST(HostileDisks, ContainerNameLinkedToAFileIsWrittenThrough) {
  ScratchDir dir;
  const Bytes jpeg = SmallJpeg(32, 32);
  WriteFileBytes(dir / "pic.jpg", jpeg);
  std::filesystem::create_directory(dir / "elsewhere");
  WriteFileText(dir / "elsewhere/old.cpg", "an older container");
  std::filesystem::create_symlink(dir / "elsewhere/old.cpg", dir / "photo_44pic.cpg");
  const RunResult result = RunPictiler(dir.path(), {"pic.jpg"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "photo_44pic.cpg"));
  EXPECT_EQ(ReadFileBytes(dir / "elsewhere/old.cpg"), Packed(jpeg));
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
      {"a dangling link",
       [](const std::string& p) {
         std::filesystem::create_directory(p + ".d");
         std::filesystem::create_symlink(p + ".d/x", p);
       }},
      {"a named pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.make(dir / "tm.log");
    WriteFileBytes(dir / "photo_22x.cpg", Packed(cut));
    RunOptions options;
    options.timeoutSeconds = 20;
    const RunResult result = RunPictiler(dir.path(), {}, options);
    ExpectDefinedEnding(result);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(TileFilesIn(dir).size(), 8u);
    EXPECT_FALSE(FileExists(dir / "tm.log.d/x")) << "written through a dangling link";
  }
}

// A log that is a link to a file is written through: the messages land there.
TEST(HostileDisks, LogLinkedToAFileIsWrittenThrough) {
  ScratchDir dir;
  WriteFileText(dir / "kept.log", "earlier\n");
  std::filesystem::create_symlink("kept.log", dir / "tm.log");
  WriteFileBytes(dir / "photo_22x.cpg", Packed(SmallJpeg(32, 32)));
  const RunResult result = RunPictiler(dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "tm.log"));
  EXPECT_EQ(ReadFileText(dir / "kept.log"), "earlier\n(jpeg=32x32x3)");
}

// Runs the program in dir on a disk of its own, a tmpfs of the given size in a
// private mount namespace, holding a copy of the files of dir; afterwards the
// disk's files are copied back into dir/after.
constexpr char kSmallDiskScript[] =
    "d=\"$0\"; size=\"$1\"; shift; mkdir \"$d/after\" && mkdir \"$d/disk\" && "
    "mount -t tmpfs -o size=\"$size\" tmpfs \"$d/disk\" && for f in \"$d\"/*; do "
    "[ -f \"$f\" ] && cp \"$f\" \"$d/disk/\"; done; cd \"$d/disk\" && \"$@\"; code=$?; "
    "cp -a . \"$d/after/\"; exit $code";

RunResult RunOnSmallDisk(const ScratchDir& dir, long bytes, const std::vector<std::string>& args,
                         const char* program = PICTILER_BINARY) {
  std::vector<std::string> argv = {
      "/usr/bin/unshare",    "-m",   "/bin/sh", "-c", kSmallDiskScript, dir.path(),
      std::to_string(bytes), program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::filesystem::remove_all(dir / "after");
  std::filesystem::remove_all(dir / "disk");
  return RunProgram(argv);
}

bool SmallDisksWork(const ScratchDir& dir) {
  const RunResult probe = RunOnSmallDisk(dir, 1 << 20, {}, "/bin/true");
  return probe.exitCode == 0 && FileExists(dir / "after");
}

// Every line "ERROR: cannot write NAME" of out.
std::set<std::string> NamedAsNotWritten(const std::string& out) {
  std::set<std::string> names;
  const std::string start = "ERROR: cannot write ";
  for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) {
    const size_t end = out.find('\n', at);
    names.insert(out.substr(at + start.size(), end - at - start.size()));
  }
  return names;
}

// The disk fills up part way through tiling: every tile file is whole or named
// in an error line, and the run ends in "done" only when nothing was lost.
TEST(HostileDisks, DiskFillsUpWhileTiling) {
  ScratchDir reference;
  const TestPicture picture = MakeTestPicture(256, 256);
  PackPictureAs(reference, picture, "photo_22f.cpg");
  ASSERT_EQ(RunPictiler(reference.path()).exitCode, 0);
  const std::set<std::string> tiles = TileFilesIn(reference);
  ScratchDir dir;
  std::filesystem::copy_file(reference / "photo_22f.cpg", dir / "photo_22f.cpg");
  if (!SmallDisksWork(dir)) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  int filled = 0;
  for (long kib = 96; kib <= 640; kib += 32) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const RunResult result = RunOnSmallDisk(dir, kib << 10, {});
    ExpectDefinedEnding(result);
    const std::set<std::string> lost = NamedAsNotWritten(result.out);
    EXPECT_EQ(result.exitCode, lost.empty() ? 0 : 15) << result.out;
    if (!lost.empty()) filled++;
    for (const std::string& name : tiles) {
      if (lost.count(name)) continue;
      EXPECT_EQ(ReadFileBytes(dir / ("after/" + name)), ReadFileBytes(reference / name)) << name;
    }
  }
  EXPECT_GT(filled, 0);
}

// The same with tiles whose plain level 0 (12 MiB) goes in from several threads
// into space allocated first: a disk without that space fails the piece as a
// plain write would, and it is named.
TEST(HostileDisks, DiskFillsUpDuringALargeWrite) {
  ScratchDir reference;
  const TestPicture picture = MakeTestPicture(2048, 6144);
  const int64_t container = PackPictureAs(reference, picture, "photo_13f.cpg");
  ASSERT_EQ(RunPictiler(reference.path()).exitCode, 0);
  const std::set<std::string> tiles = TileFilesIn(reference);
  ScratchDir dir;
  std::filesystem::copy_file(reference / "photo_13f.cpg", dir / "photo_13f.cpg");
  if (!SmallDisksWork(dir)) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  int lostLevelZero = 0;
  for (long mib = 4; mib <= 28; mib += 6) {
    SCOPED_TRACE(std::to_string(mib) + " MiB beside the container");
    const RunResult result = RunOnSmallDisk(dir, container + (mib << 20), {});
    ExpectDefinedEnding(result);
    const std::set<std::string> lost = NamedAsNotWritten(result.out);
    EXPECT_EQ(result.exitCode, lost.empty() ? 0 : 15) << result.out;
    if (lost.count("f01.tmt")) lostLevelZero++;
    for (const std::string& name : tiles) {
      if (lost.count(name)) continue;
      EXPECT_EQ(ReadFileBytes(dir / ("after/" + name)), ReadFileBytes(reference / name)) << name;
    }
  }
  EXPECT_GT(lostLevelZero, 0);
}

// The disk fills up while packing: the container is the new one whole, or the
// run says it could not be written and the old one is left as it was; no
// temporary file stays.
TEST(HostileDisks, DiskFillsUpWhilePacking) {
  ScratchDir dir;
  const Bytes picture = SmallJpeg(256, 256);
  const Bytes old = Packed(SmallJpeg(64, 64));
  WriteFileBytes(dir / "pic.jpg", picture);
  if (!SmallDisksWork(dir)) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  int failed = 0;
  for (const bool withOld : {false, true}) {
    if (withOld) WriteFileBytes(dir / "photo_44pic.cpg", old);
    // Room for the picture and the old container, then for part of the new one.
    const long first = static_cast<long>((picture.size() + old.size()) >> 10) + 8;
    for (long kib = first; kib <= first + 2 * static_cast<long>(picture.size() >> 10); kib += 4) {
      SCOPED_TRACE(std::to_string(kib) + " KiB" + (withOld ? ", an old container" : ""));
      const RunResult result = RunOnSmallDisk(dir, kib << 10, {"pic.jpg"});
      ASSERT_EQ(ReadFileBytes(dir / "after/pic.jpg"), picture);
      const Bytes container = ReadFileBytes(dir / "after/photo_44pic.cpg");
      EXPECT_TRUE(TemporariesIn(dir / "after").empty());
      if (result.exitCode == 0) {
        EXPECT_EQ(container, Packed(picture));
        continue;
      }
      failed++;
      EXPECT_EQ(result.exitCode, 15) << result.out;
      EXPECT_TRUE(result.out.ends_with("=ERROR: cannot write photo_44pic.cpg\n")) << result.out;
      if (withOld) {
        EXPECT_EQ(container, old) << "the old container was not kept whole";
      } else {
        EXPECT_FALSE(FileExists(dir / "after/photo_44pic.cpg"));
      }
    }
  }
  EXPECT_GT(failed, 0);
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
