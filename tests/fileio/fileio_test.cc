#include "fileio/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"

namespace {

class FileIoTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string Path(const std::string& name) { return dir_ / name; }
};

TEST_F(FileIoTest, OpenFileByModeKnowsThreeCodes) {
  struct Case {
    int32_t code;
    bool existing;  // the file is there before the call
    bool opens;
    bool emptiesFile;
  };
  const Case cases[] = {
      {29, false, false, false},  {30, false, false, false}, {30, true, true, false},
      {31, false, true, false},   {31, true, true, true},    {32, false, true, false},
      {32, true, true, true},     {33, false, false, false}, {33, true, false, false},
      {-30, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.existing ? " existing" : " missing"));
    const std::string name = Path("f" + std::to_string(c.code) + (c.existing ? "e" : "m"));
    if (c.existing) WriteFileText(name, "old");
    FILE* stream = OpenFileByMode(name.c_str(), c.code);
    EXPECT_EQ(stream != nullptr, c.opens);
    EXPECT_EQ(CloseFile(stream), 1);
    EXPECT_EQ(FileExists(name), c.existing || c.opens);
    if (c.existing) {
      EXPECT_EQ(ReadFileText(name), c.emptiesFile ? "" : "old");
    }
  }
  for (int32_t code : {30, 31, 32}) EXPECT_EQ(OpenFileByMode("", code), nullptr);
}

TEST_F(FileIoTest, WriteBinaryStreamKeepsPiecesInOrderAndCloseReportsSuccess) {
  const std::string name = Path("tile.tmt");
  FILE* stream = OpenFileByMode(name.c_str(), WriteBinary);
  ASSERT_NE(stream, nullptr);
  Bytes expected;
  // Small pieces that stay in the buffer and large ones that pass it.
  for (size_t size : {32u, 3u, 3000000u, 12u, 1500000u, 1u}) {
    Bytes piece(size);
    for (size_t i = 0; i < size; ++i) piece[i] = static_cast<uint8_t>(i * 7 + size);
    EXPECT_EQ(WriteToFile(stream, piece.data(), static_cast<int64_t>(size)),
              static_cast<int64_t>(size));
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(CloseFile(stream), 1);
  EXPECT_EQ(ReadFileBytes(name), expected);
}

Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 11);
  return bytes;
}

// Pieces large enough to go in from several threads, at offsets that are not
// page-aligned and across more than one mapped window, between small buffered
// ones; rows gathered from a larger pitch.
TEST_F(FileIoTest, LargePiecesAndRowsComeOutInOrder) {
  const std::string name = Path("large.tmt");
  FILE* stream = OpenFileByMode(name.c_str(), WriteBinary);
  ASSERT_NE(stream, nullptr);
  Bytes expected;
  const auto piece = [&](size_t size, unsigned seed) {
    const Bytes bytes = Pattern(size, seed);
    EXPECT_EQ(WriteToFile(stream, bytes.data(), static_cast<int64_t>(size)),
              static_cast<int64_t>(size));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  };
  const auto rows = [&](int64_t rowBytes, int64_t pitch, int64_t count, unsigned seed) {
    const Bytes picture = Pattern(static_cast<size_t>(pitch * count), seed);
    EXPECT_EQ(WriteRowsToFile(stream, picture.data(), pitch, rowBytes, count), rowBytes * count);
    for (int64_t r = 0; r < count; ++r) {
      expected.insert(expected.end(), picture.begin() + r * pitch,
                      picture.begin() + r * pitch + rowBytes);
    }
  };
  piece(37, 1);
  piece((size_t{9} << 20) + 5, 2);
  piece(3, 3);
  rows(3001, 4096, 3000, 4);   // 9 MB
  rows(300, 512, 10, 5);       // small: buffered
  piece(size_t{70} << 20, 6);  // two windows
  rows(12, 12, 1, 7);
  EXPECT_EQ(ftello(stream), static_cast<off_t>(expected.size()));
  EXPECT_EQ(CloseFile(stream), 1);
  EXPECT_TRUE(ReadFileBytes(name) == expected);
}

// Cut by a file size limit, a large piece is a short write of what fits, as a
// plain write of it would be; what came before stays.
void WriteIntoALimit(const std::string& dir) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{10 << 20, 10 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  const Bytes head = Pattern(1 << 20, 8), large = Pattern(16 << 20, 9);
  const std::string name = dir + "/cut.tmt", plain = dir + "/plain.tmt";
  FILE* stream = OpenFileByMode(name.c_str(), WriteBinary);
  WriteToFile(stream, head.data(), static_cast<int64_t>(head.size()));
  const int64_t got = WriteToFile(stream, large.data(), static_cast<int64_t>(large.size()));
  CloseFile(stream);
  FILE* reference = fopen(plain.c_str(), "wb");
  fwrite(head.data(), 1, head.size(), reference);
  const size_t plainGot = fwrite(large.data(), 1, large.size(), reference);
  fclose(reference);
  const bool same = got == static_cast<int64_t>(plainGot) && got == (9 << 20) &&
                    ReadFileBytes(name) == ReadFileBytes(plain);
  fprintf(stderr, "wrote %lld, plainly %zu\n", static_cast<long long>(got), plainGot);
  _exit(same ? 0 : 1);
}

TEST_F(FileIoTest, LargePieceCutByAFileSizeLimitIsAShortWrite) {
  EXPECT_EXIT(WriteIntoALimit(dir_.path()), ::testing::ExitedWithCode(0), "wrote 9437184");
}

TEST_F(FileIoTest, CloseReportsDataThatCouldNotBeWritten) {
  FILE* stream = OpenFileByMode("/dev/full", WriteBinary);
  ASSERT_NE(stream, nullptr);
  const char header[32] = {};
  EXPECT_EQ(WriteToFile(stream, header, 32), 32);  // still in the buffer
  EXPECT_EQ(CloseFile(stream), 0);
}

// Closing a stream so that its cache goes once the bytes are on the disk gives
// what closing it plainly gives, wherever it writes: the result, every byte in
// the file or pipe, and for a regular file all of it still there after its
// pages have left memory. Pieces that stay in the stream's buffer and pieces
// written past it; a device that takes nothing, one that takes everything, and
// a pipe, on which the steps after the close cannot work.
TEST_F(FileIoTest, ClosingThatReleasesTheCacheEndsAsPlainClosing) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  const int reader = open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* label;
    std::string name;
    size_t bytes;
    int closed;
    bool readBack;
  };
  const Case cases[] = {
      {"small file", Path("small.tmt"), 1000, 1, true},
      {"large file", Path("large.tmt"), (size_t{12} << 20) + 5, 1, true},
      {"empty file", Path("empty.tmt"), 0, 1, true},
      {"full device", "/dev/full", 32, 0, false},
      {"null device", "/dev/null", 5000, 1, false},
      {"pipe", Path("pipe"), 3000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes data = Pattern(c.bytes, static_cast<unsigned>(c.bytes));
    FILE* stream = OpenFileByMode(c.name.c_str(), WriteBinary);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(WriteToFile(stream, data.data(), static_cast<int64_t>(data.size())),
              static_cast<int64_t>(data.size()));
    EXPECT_EQ(CloseFileReleasingCache(stream), c.closed);
    if (c.readBack) {
      EXPECT_TRUE(ReadFileBytes(c.name) == data);
    }
    WaitForReleasedCaches();
    if (c.readBack) {
      EXPECT_TRUE(ReadFileBytes(c.name) == data);
    }
  }
  Bytes piped(4000);
  EXPECT_EQ(read(reader, piped.data(), piped.size()), 3000);
  EXPECT_TRUE(std::equal(piped.begin(), piped.begin() + 3000, Pattern(3000, 3000).begin()));
  close(reader);
  EXPECT_EQ(CloseFileReleasingCache(nullptr), 1);
}

// A finished file handed over leaves memory once its bytes are on the disk
// (where the file system keeps files on a disk at all).
TEST_F(FileIoTest, ReleasedFileLeavesMemory) {
  struct statfs where;
  ASSERT_EQ(statfs(dir_.path().c_str(), &where), 0);
  if (where.f_type == TMPFS_MAGIC) GTEST_SKIP() << "files in memory only";
  const std::string name = Path("tile.tmt");
  const Bytes data = Pattern(size_t{9} << 20, 7);
  FILE* stream = OpenFileByMode(name.c_str(), WriteBinary);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(WriteToFile(stream, data.data(), static_cast<int64_t>(data.size())),
            static_cast<int64_t>(data.size()));
  ASSERT_EQ(CloseFileReleasingCache(stream), 1);
  WaitForReleasedCaches();
  const int fd = open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, data.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((data.size() + page - 1) / page);
  ASSERT_EQ(mincore(mapped, data.size(), resident.data()), 0);
  size_t inMemory = 0;
  for (unsigned char r : resident) inMemory += r & 1;
  EXPECT_EQ(inMemory, 0u);
  EXPECT_EQ(memcmp(mapped, data.data(), data.size()), 0);
  munmap(mapped, data.size());
  close(fd);
}

// Files rewritten under the same name while the cache of the earlier ones is
// still to go, and more files than wait at once: each ends with its last bytes.
TEST_F(FileIoTest, FilesWrittenAgainBeforeTheirCacheGoesKeepTheirLastBytes) {
  for (int round = 0; round < 3; round++) {
    for (int file = 0; file < 40; file++) {
      const std::string name = Path("t" + std::to_string(file) + ".tmt");
      const Bytes data = Pattern(file % 4 == 0 ? size_t{9} << 20 : 70000 + file,
                                 static_cast<unsigned>(round * 100 + file));
      FILE* stream = OpenFileByMode(name.c_str(), WriteBinary);
      ASSERT_NE(stream, nullptr);
      ASSERT_EQ(WriteToFile(stream, data.data(), static_cast<int64_t>(data.size())),
                static_cast<int64_t>(data.size()));
      ASSERT_EQ(CloseFileReleasingCache(stream), 1);
    }
  }
  WaitForReleasedCaches();
  for (int file = 0; file < 40; file++) {
    SCOPED_TRACE(file);
    const Bytes data =
        Pattern(file % 4 == 0 ? size_t{9} << 20 : 70000 + file, static_cast<unsigned>(200 + file));
    EXPECT_TRUE(ReadFileBytes(Path("t" + std::to_string(file) + ".tmt")) == data);
  }
}

TEST_F(FileIoTest, NullStreamIsRefusedQuietly) {
  const char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(WriteToFile(nullptr, data, 4), -1);
  EXPECT_EQ(CloseFile(nullptr), 1);
}

TEST_F(FileIoTest, FileLengthOfRegularFilesOnly) {
  WriteFileText(Path("empty"), "");
  WriteFileText(Path("five"), "12345");
  mkdir(Path("folder").c_str(), 0755);
  struct Case {
    std::string name;
    int64_t length;
  };
  const Case cases[] = {{"", -1},          {Path("missing"), -1}, {Path("folder"), -1},
                        {"/dev/null", -1}, {Path("empty"), 0},    {Path("five"), 5}};
  for (const Case& c : cases) EXPECT_EQ(FileLength(c.name.c_str()), c.length) << c.name;
}

TEST_F(FileIoTest, FileLengthBeyondFourGigabytes) {
  const std::string name = Path("sparse");
  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const int64_t length = (int64_t{5} << 30) + 3;
  ASSERT_EQ(ftruncate(fileno(f), length), 0);
  fclose(f);
  EXPECT_EQ(FileLength(name.c_str()), length);
}

TEST_F(FileIoTest, ReadWholeFileStopsAtTheCapacity) {
  WriteFileText(Path("ten"), "0123456789");
  WriteFileText(Path("empty"), "");
  mkdir(Path("folder").c_str(), 0755);
  struct Case {
    std::string name;
    int64_t capacity;
    int64_t result;
  };
  const Case cases[] = {{Path("ten"), 16, 10}, {Path("ten"), 10, 10},   {Path("ten"), 4, 4},
                        {Path("ten"), 0, 0},   {Path("empty"), 16, 0},  {Path("missing"), 16, -1},
                        {"", 16, -1},          {Path("folder"), 16, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " capacity " + std::to_string(c.capacity));
    std::vector<char> buffer(24, '#');
    EXPECT_EQ(ReadWholeFile(c.name.c_str(), buffer.data(), c.capacity), c.result);
    const int64_t got = c.result > 0 ? c.result : 0;
    EXPECT_EQ(std::string(buffer.data(), got), std::string("0123456789").substr(0, got));
    for (size_t i = got; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << i;
  }
}

TEST_F(FileIoTest, WriteWholeFileSucceedsOnlyWhenEverythingReachedTheFile) {
  WriteFileText(Path("longer"), "this file is longer than what replaces it");
  const char data[] = "abc";
  struct Case {
    std::string name;
    int64_t count;
    int result;
    std::string content;  // afterwards; "-" for no file
  };
  const Case cases[] = {{Path("new"), 3, 1, "abc"},
                        {Path("zero"), 0, 1, ""},
                        {Path("longer"), 3, 1, "abc"},
                        {"", 3, 0, "-"},
                        {Path("no/such/dir"), 3, 0, "-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteWholeFile(c.name.c_str(), data, c.count), c.result);
    if (c.content == "-") {
      EXPECT_FALSE(!c.name.empty() && FileExists(c.name));
    } else {
      EXPECT_EQ(ReadFileText(c.name), c.content);
    }
  }
  // The device takes the open but not the bytes, small or large.
  EXPECT_EQ(WriteWholeFile("/dev/full", data, 3), 0);
  std::vector<char> big(3 << 20, 'x');
  EXPECT_EQ(WriteWholeFile("/dev/full", big.data(), static_cast<int64_t>(big.size())), 0);
}

}  // namespace

// Replacing a regular file goes through a temporary beside it that is renamed
// over it: the file keeps its permissions, nothing else is left in the folder,
// and a file that cannot be replaced stays as it was.
TEST_F(FileIoTest, WriteWholeFileReplacesARegularFileWhole) {
  const std::string name = Path("photo_44pic.cpg");
  WriteFileText(name, "the old container");
  ASSERT_EQ(chmod(name.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(name.c_str(), &before), 0);
  EXPECT_EQ(WriteWholeFile(name.c_str(), "new", 3), 1);
  struct stat after;
  ASSERT_EQ(stat(name.c_str(), &after), 0);
  EXPECT_EQ(ReadFileText(name), "new");
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename(), "photo_44pic.cpg");
    entries++;
  }
  EXPECT_EQ(entries, 1u);
  // A folder where the file should go: written in place, which fails.
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  EXPECT_EQ(WriteWholeFile(Path("folder").c_str(), "x", 1), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder")));
}

// A container made read-only stays as it is, although the folder would let a
// rename replace it. Root may write any file, so the check runs as nobody there.
TEST_F(FileIoTest, WriteWholeFileLeavesAFileItMayNotWrite) {
  const std::string name = Path("photo_44pic.cpg");
  WriteFileText(name, "kept");
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(WriteWholeFile(name.c_str(), "new", 3), 0);
    EXPECT_EQ(errno, EACCES);
  } else {
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(dir_.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(name.c_str(), nobody, nobody), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
      _exit(WriteWholeFile(name.c_str(), "new", 3) == 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(ReadFileText(name), "kept");
}

// Names that are no regular file are written where they stand: through a link
// to a file, into a pipe that has a reader; a link to nothing and a pipe
// without a reader are refused at once.
TEST_F(FileIoTest, WritesThroughLinksAndIntoPipesOnlyWhereSomethingIsThere) {
  WriteFileText(Path("target"), "old");
  std::filesystem::create_symlink("target", Path("link"));
  std::filesystem::create_symlink("missing", Path("dangling"));
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);

  EXPECT_EQ(WriteWholeFile(Path("link").c_str(), "whole", 5), 1);
  EXPECT_EQ(ReadFileText(Path("target")), "whole");
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  FILE* stream = OpenFileByMode(Path("link").c_str(), WriteBinary);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(WriteToFile(stream, "tile", 4), 4);
  EXPECT_EQ(CloseFile(stream), 1);
  EXPECT_EQ(ReadFileText(Path("target")), "tile");

  EXPECT_EQ(WriteWholeFile(Path("dangling").c_str(), "x", 1), 0);
  EXPECT_EQ(OpenFileByMode(Path("dangling").c_str(), WriteBinary), nullptr);
  EXPECT_EQ(OpenFileByMode(Path("dangling").c_str(), WriteText), nullptr);
  EXPECT_FALSE(FileExists(Path("missing")));

  EXPECT_EQ(WriteWholeFile(Path("pipe").c_str(), "x", 1), 0);
  EXPECT_EQ(OpenFileByMode(Path("pipe").c_str(), WriteBinary), nullptr);
  const int reader = open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(WriteWholeFile(Path("pipe").c_str(), "piped", 5), 1);
  char got[8] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 5);
  EXPECT_STREQ(got, "piped");
  close(reader);
  EXPECT_TRUE(std::filesystem::is_fifo(Path("pipe")));
}
