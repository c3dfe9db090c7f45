#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"
#include "container/blowfish.h"
#include "container/photo_container.h"

#ifdef PICTILER_SANITIZE
// The refused-buffer case needs calloc to say no rather than end the run.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

Bytes Picture(size_t n, int seed) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed * 7 + 1);
  return bytes;
}

class PhotoContainerTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  ChangeDir cd_{dir_.path()};

  // Packs bytes as pic.jpg and returns the container's bytes.
  Bytes Pack(const Bytes& picture, const std::string& container = "photo_44pic.cpg") {
    WriteFileBytes("pic.jpg", picture);
    EXPECT_EQ(
        PackPhotoContainer("pic.jpg", static_cast<int64_t>(picture.size()), container.c_str()), 1);
    return ReadFileBytes(container);
  }
};

TEST_F(PhotoContainerTest, ContainerIsThePaddedPictureEnciphered) {
  struct Case {
    size_t picture;
    size_t container;
  };
  const Case cases[] = {{1, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 24}, {17, 24}, {100003, 100008}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const Bytes picture = Picture(c.picture, static_cast<int>(c.picture));
    const Bytes container = Pack(picture);
    ASSERT_EQ(container.size(), c.container);

    Bytes padded = picture;
    padded.resize(c.container, 0);
    EncipherBlocks(padded.data(), c.container / 8);
    EXPECT_TRUE(container == padded);

    int64_t length = static_cast<int64_t>(c.container);
    uint8_t* unpacked = UnpackPhotoContainer("photo_44pic.cpg", &length);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_EQ(length, static_cast<int64_t>(c.container));
    Bytes expected = picture;
    expected.resize(c.container, 0);
    EXPECT_TRUE(Bytes(unpacked, unpacked + c.container) == expected);
    free(unpacked);
  }
}

TEST_F(PhotoContainerTest, SamePictureGivesTheSameContainerAndTheLastBlockOfWholeBlocksIsShared) {
  const Bytes first = Pack(Picture(16, 1));
  EXPECT_EQ(Pack(Picture(16, 1)), first);
  const Bytes other = Pack(Picture(40, 2));
  uint8_t zeros[8] = {};
  EncipherBlocks(zeros, 1);
  EXPECT_EQ(memcmp(first.data() + 16, zeros, 8), 0);
  EXPECT_EQ(memcmp(other.data() + 40, zeros, 8), 0);
}

TEST_F(PhotoContainerTest, PartialLastBlockIsCompletedFromTheZeroFill) {
  // 13 bytes: one whole block and five bytes of a second one.
  const Bytes cut(Picture(13, 3));
  WriteFileBytes("photo_44cut.cpg", cut);
  int64_t length = 13;
  uint8_t* unpacked = UnpackPhotoContainer("photo_44cut.cpg", &length);
  ASSERT_NE(unpacked, nullptr);
  Bytes expected = cut;
  expected.resize(16, 0);
  DecipherBlocks(expected.data(), 2);
  EXPECT_TRUE(Bytes(unpacked, unpacked + 16) == expected);
  free(unpacked);
}

TEST_F(PhotoContainerTest, PackReportsWhatDidNotReachTheContainer) {
  WriteFileBytes("pic.jpg", Picture(20, 4));
  // The directory of the container does not exist.
  EXPECT_EQ(PackPhotoContainer("pic.jpg", 20, "photo_44in/pic.cpg"), kNotWritten);
  EXPECT_EQ(errno, ENOENT);
  // The device takes the open but not the bytes.
  EXPECT_EQ(PackPhotoContainer("pic.jpg", 20, "/dev/full"), kNotWritten);
  EXPECT_EQ(errno, ENOSPC);
  // The picture is shorter than it was said to be: no container is made, and
  // no system error stands behind it.
  EXPECT_EQ(PackPhotoContainer("pic.jpg", 25, "photo_44short.cpg"), kNotRead);
  EXPECT_EQ(errno, 0);
  EXPECT_FALSE(FileExists("photo_44short.cpg"));
  EXPECT_EQ(PackPhotoContainer("gone.jpg", 20, "photo_44gone.cpg"), kNotRead);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(FileExists("photo_44gone.cpg"));
}

TEST_F(PhotoContainerTest, BuffersThatCannotBeHadAreRefused) {
  WriteFileBytes("pic.jpg", Picture(20, 5));
  const int64_t impossible = int64_t{1} << 60;
  EXPECT_EQ(PackPhotoContainer("pic.jpg", impossible, "photo_44pic.cpg"), kNoPackBuffer);
  int64_t length = impossible;
  EXPECT_EQ(UnpackPhotoContainer("pic.jpg", &length), nullptr);
  EXPECT_EQ(length, impossible);
}

// The container was replaced between taking its length and reading it: the
// bytes and the length come from the file as it is, never a mix.
TEST_F(PhotoContainerTest, ContainerReplacedSinceItsLengthWasTakenIsReadAgain) {
  for (const int64_t stale : {int64_t{8}, int64_t{24}, int64_t{40}}) {
    SCOPED_TRACE(stale);
    const Bytes now = Pack(Picture(20, 6));  // 24 bytes
    int64_t length = stale;
    uint8_t* unpacked = UnpackPhotoContainer("photo_44pic.cpg", &length);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_EQ(length, 24);
    Bytes expected = Picture(20, 6);
    expected.resize(24, 0);
    EXPECT_TRUE(Bytes(unpacked, unpacked + 24) == expected);
    free(unpacked);
  }
  std::remove("photo_44pic.cpg");
  int64_t length = 24;
  EXPECT_EQ(UnpackPhotoContainer("photo_44pic.cpg", &length), nullptr);
  EXPECT_LE(length, 0);
}

}  // namespace
