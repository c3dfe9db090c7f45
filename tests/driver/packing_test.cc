/*
 * Runs the program on files in a scratch directory and checks its exit code, its output and what
 * the directory holds afterwards. A run ends with 0 and a container of whole 8-byte blocks, with
 * 13 when the argument names no readable file with bytes in it, or with 15 when the container
 * cannot be written. Converted builds the output expected of a success, and Deciphered turns a
 * container back so that it can be held against the input.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/file_bytes.h"
#include "common/jpeg_fixture.h"
#include "common/run_program.h"
#include "common/scratch_dir.h"
#include "container/blowfish.h"
#include "photo_key.h"

namespace {

// Lists names only and does not descend into subdirectories. A set, because directory_iterator
// gives its entries in no specified order.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Works on its own copy, so the caller's container stays enciphered for later comparisons. The
// length is passed in blocks, so bytes after the last whole block would be left out.
Bytes Deciphered(Bytes container) {
  DecipherBlocks(container.data(), container.size() / 8);
  return container;
}

class PackingTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string Converted(const std::string& argument, const std::string& container) {
    return std::string(kBanner) + "convert (" + argument + ") to (" + container + ")=done\n";
  }
};

TEST_F(PackingTest, PacksThePictureIntoItsContainer) {
  JpegSpec shape;
  shape.width = 40;
  shape.height = 24;
  const Bytes jpeg = MakeJpeg(shape);
  WriteFileBytes(dir_ / "pic.jpg", jpeg);

  const RunResult run = RunPictiler(dir_.path(), {"pic.jpg"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, Converted("pic.jpg", "photo_44pic.cpg"));
  EXPECT_EQ(run.err, "");

  const Bytes container = ReadFileBytes(dir_ / "photo_44pic.cpg");
  // The size grows even from an exact multiple of 8: 16 bytes give (16 / 8 + 1) * 8 = 24, and so
  // do 17. The expected bytes below therefore end in at least one zero.
  ASSERT_EQ(container.size(), (jpeg.size() / 8 + 1) * 8);
  Bytes expected = jpeg;
  expected.resize(container.size(), 0);
  EXPECT_TRUE(Deciphered(container) == expected);
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"pic.jpg", "photo_44pic.cpg"}));

  // A second argument changes nothing.
  const RunResult again = RunPictiler(dir_.path(), {"pic.jpg", "photo_22other.jpg"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, run.out);
  // The second run finds the first one's container in place and must end with the same bytes, not
  // a longer file.
  EXPECT_EQ(ReadFileBytes(dir_ / "photo_44pic.cpg"), container);
}

// The four characters come off the joined name, not off the argument: photo_44abc has 11, so 7
// stay and abc gives photo_4.cpg, while x leaves just photo. The percent sign in one case must
// come through as plain text.
TEST_F(PackingTest, ContainerNameReplacesTheLastFourCharacters) {
  struct Case {
    std::string argument;
    std::string container;
  };
  const std::string longName = std::string(196, 'p') + ".jpg";
  const Case cases[] = {{"pic.jpeg", "photo_44pic..cpg"},
                        {"abcd", "photo_44.cpg"},
                        {"abc", "photo_4.cpg"},
                        {"ab", "photo_.cpg"},
                        {"x", "photo.cpg"},
                        {"100%d.jpg", "photo_44100%d.cpg"},
                        {longName, "photo_44" + std::string(196, 'p') + ".cpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    WriteFileText(dir_ / c.argument, "not a picture, packed all the same");
    const RunResult run = RunPictiler(dir_.path(), {c.argument});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, Converted(c.argument, c.container));
    // The text has 34 bytes, and (34 / 8 + 1) * 8 = 40.
    EXPECT_EQ(ReadFileBytes(dir_ / c.container).size(), 40u);
  }
}

TEST_F(PackingTest, ArgumentWithoutAFileToPackIsRefused) {
  WriteFileText(dir_ / "empty.jpg", "");
  ASSERT_EQ(mkdir((dir_ / "folder.jpg").c_str(), 0755), 0);
  WriteFileText(dir_ / "locked.jpg", "bytes");
  chmod((dir_ / "locked.jpg").c_str(), 0);
  const bool lockedUnreadable = access((dir_ / "locked.jpg").c_str(), R_OK) != 0;  // not as root
  // Taken once all inputs are set up, so an unchanged listing after a run shows that a refusal
  // leaves no container behind.
  const std::set<std::string> before = Entries(dir_.path());
  for (const std::string argument : {"missing.jpg", "empty.jpg", "folder.jpg", "", "locked.jpg"}) {
    if (argument == "locked.jpg" && !lockedUnreadable) continue;
    SCOPED_TRACE(argument);
    const RunResult run = RunPictiler(dir_.path(), {argument});
    EXPECT_EQ(run.exitCode, 13);
    EXPECT_EQ(run.out, std::string(kBanner) + "ERROR: input file " + argument + " not found\n");
    EXPECT_EQ(Entries(dir_.path()), before);
  }
}

TEST_F(PackingTest, ContainerThatCannotBeWrittenIsReported) {
  ASSERT_EQ(mkdir((dir_ / "in").c_str(), 0755), 0);
  WriteFileText(dir_ / "in/pic.jpg", "picture bytes");
  WriteFileText(dir_ / "full.jpg", std::string(100000, 'f'));
  // /dev/full can be opened, but writes to it fail for lack of space, so this case fails after the
  // open. The other case cannot even create its file, as there is no photo_44in directory yet.
  ASSERT_EQ(symlink("/dev/full", (dir_ / "photo_44full.cpg").c_str()), 0);
  struct Case {
    std::string argument;
    std::string container;
  };
  const Case cases[] = {{"in/pic.jpg", "photo_44in/pic.cpg"}, {"full.jpg", "photo_44full.cpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const RunResult run = RunPictiler(dir_.path(), {c.argument});
    EXPECT_EQ(run.exitCode, 15);
    // The error continues the line that announces the conversion, so the text up to the equals
    // sign is expected in a failed run too.
    EXPECT_EQ(run.out, std::string(kBanner) + "convert (" + c.argument + ") to (" + c.container +
                           ")=ERROR: cannot write " + c.container + "\n");
  }

  // With the directory in place the same argument packs.
  ASSERT_EQ(mkdir((dir_ / "photo_44in").c_str(), 0755), 0);
  const RunResult run = RunPictiler(dir_.path(), {"in/pic.jpg"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, Converted("in/pic.jpg", "photo_44in/pic.cpg"));
  EXPECT_EQ(ReadFileBytes(dir_ / "photo_44in/pic.cpg").size(), 16u);
}

TEST_F(PackingTest, AbsoluteArgumentGivesARelativeNameOnlyWhereItLeads) {
  // "photo_44" before an absolute path makes a relative name: photo_44/abs/...
  ScratchDir other;
  WriteFileText(other / "pic.jpg", "picture");
  const std::string argument = other / "pic.jpg";
  const std::string container = "photo_44" + argument.substr(0, argument.size() - 4) + ".cpg";
  // The argument's directories have to exist again below photo_44, since a container whose
  // directory is missing ends in exit code 15.
  std::filesystem::create_directories(dir_ / ("photo_44" + other.path()));
  const RunResult run = RunPictiler(dir_.path(), {argument});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, Converted(argument, container));
  EXPECT_EQ(ReadFileBytes(dir_ / container).size(), 8u);
}

TEST_F(PackingTest, KeyTextAppearsNowhere) {
  WriteFileBytes(dir_ / "pic.jpg", MakeJpeg(JpegSpec{}));
  const RunResult run = RunPictiler(dir_.path(), {"pic.jpg"});
  ASSERT_EQ(run.exitCode, 0);
  // The start of the key is enough to search for: a longer piece that begins there contains these
  // eight characters as well.
  const std::string firstEight(PhotoKey, 8);
  for (const std::string& text :
       {run.out, run.err, ReadFileText(dir_ / "tm.log"), ReadFileText(dir_ / "photo_44pic.cpg")}) {
    EXPECT_EQ(text.find(firstEight), std::string::npos);
  }
}

}  // namespace
