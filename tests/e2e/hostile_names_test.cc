// Hostile names, end to end: containers whose names hold printf conversions,
// blanks, quotes, line feeds or 200 characters; count characters of every byte
// value a file name can hold; a folder of thousands of matching entries.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/hostile_outcome.h"
#include "e2e/tiling_fixture.h"

namespace {

const TestPicture& Picture24() {
  static const TestPicture picture = MakeTestPicture(24, 24);
  return picture;
}

int64_t WriteContainer(const ScratchDir& dir, const std::string& name, const Bytes& jpeg) {
  const Bytes container = Packed(jpeg);
  WriteFileBytes(dir / name, container);
  return static_cast<int64_t>(container.size());
}

// The whole standard output of a clean tiling run and its tile files.
void ExpectCompleteRun(const ScratchDir& dir, const RunResult& result, const std::string& container,
                       int64_t length, int columns, int rows, const std::string& base) {
  const TestPicture& picture = Picture24();
  const TilingModel model = ModelTiling(picture.width, picture.height, columns, rows, base);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            TilingPreamble(container, length, columns, rows, base, picture.width, picture.height) +
                model.lines + "done\n");
  ExpectTileFiles(dir, picture, model);
}

TEST(HostileNames, ContainerNamesAreUsedAsTheyAre) {
  const std::string bases[] = {"%s%n%x%%",
                               "with  blanks ",
                               "quo'te\"s`",
                               "line\nfeed",
                               std::string(200, 'n'),
                               "back\\slash",
                               "star*and?mark",
                               "tab\tdel\x7f\xff",
                               std::string(243, 'L'),
                               "esc\x1b[2J\x07"
                               "bell",
                               "\ndone\n"};
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    ScratchDir dir;
    const std::string container = "photo_23" + base + ".cpg";
    const int64_t length = WriteContainer(dir, container, Picture24().jpeg);
    const RunResult result = RunPictiler(dir.path());
    ExpectCompleteRun(dir, result, container, length, 2, 3, base);
  }
}

TEST(HostileNames, PackingArgumentsAreUsedAsTheyAre) {
  for (const std::string stem : {"%s%n%x", "two  blanks", "quo'te\"", "line\nfeed"}) {
    SCOPED_TRACE(stem);
    ScratchDir dir;
    WriteFileBytes(dir / (stem + ".jpg"), Picture24().jpeg);
    const RunResult packed = RunPictiler(dir.path(), {stem + ".jpg"});
    const std::string container = "photo_44" + stem + ".cpg";
    EXPECT_EQ(packed.exitCode, 0);
    EXPECT_EQ(packed.out,
              std::string(kBanner) + "convert (" + stem + ".jpg) to (" + container + ")=done\n");
    EXPECT_EQ(ReadFileBytes(dir / container), Packed(Picture24().jpeg));
  }
}

// On a terminal, control characters in names are shown escaped, so a name can
// neither move the cursor nor fake a line such as "done"; sent to a pipe, the
// same run prints the bytes unchanged. UTF-8 letters stay as they are.
TEST(HostileNames, ControlCharactersAreEscapedOnlyOnATerminal) {
  const std::string base = "e\x1b[2J\x07\nfake done\r\xc2\x9b\x9b\xc3\xa9";
  const std::string shown = "e\\033[2J\\007\\012fake done\\015\\302\\233\\233\xc3\xa9";
  const std::string container = "photo_23" + base + ".cpg";
  const std::string shownContainer = "photo_23" + shown + ".cpg";
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
    ScratchDir dir;
    const int64_t length = WriteContainer(dir, container, Picture24().jpeg);
    RunOptions options;
    options.stdoutTerminal = terminal;
    const RunResult tiled = RunPictiler(dir.path(), {}, options);
    const TilingModel model = ModelTiling(24, 24, 2, 3, base);
    EXPECT_EQ(tiled.exitCode, 0);
    EXPECT_EQ(tiled.out, TilingPreamble(terminal ? shownContainer : container, length, 2, 3,
                                        terminal ? shown : base, 24, 24) +
                             model.lines + "done\n");
    ExpectTileFiles(dir, Picture24(), model);
    // A tile file that cannot be written is named the same way.
    std::filesystem::remove(dir / (base + "00.tmt"));
    std::filesystem::create_directory(dir / (base + "00.tmt"));
    const RunResult refused = RunPictiler(dir.path(), {}, options);
    EXPECT_EQ(refused.exitCode, 15);
    EXPECT_NE(refused.out.find("\nERROR: cannot write " + (terminal ? shown : base) + "00.tmt\n"),
              std::string::npos)
        << refused.out;
    std::filesystem::remove(dir / (base + "00.tmt"));

    WriteFileBytes(dir / (base + ".jpg"), Picture24().jpeg);
    const RunResult packed = RunPictiler(dir.path(), {base + ".jpg"}, options);
    EXPECT_EQ(packed.exitCode, 0);
    const std::string& name = terminal ? shown : base;
    EXPECT_EQ(packed.out, std::string(kBanner) + "convert (" + name + ".jpg) to (photo_44" + name +
                              ".cpg)=done\n");
    EXPECT_EQ(ReadFileBytes(dir / ("photo_44" + base + ".cpg")), Packed(Picture24().jpeg));
    const RunResult missing = RunPictiler(dir.path(), {base + ".gone"}, options);
    EXPECT_EQ(missing.exitCode, 13);
    EXPECT_EQ(missing.out,
              std::string(kBanner) + "ERROR: input file " + name + ".gone not found\n");
  }
}

// A name whose container would pass the file system's limit of 255 bytes.
TEST(HostileNames, PackingNameTooLongForTheFileSystem) {
  ScratchDir dir;
  const std::string argument = std::string(246, 'a') + ".jpg";
  WriteFileBytes(dir / argument, Picture24().jpeg);
  const RunResult result = RunPictiler(dir.path(), {argument});
  const std::string container = "photo_44" + std::string(246, 'a') + ".cpg";
  EXPECT_EQ(result.exitCode, 15);
  EXPECT_EQ(result.out, std::string(kBanner) + "convert (" + argument + ") to (" + container +
                            ")=ERROR: cannot write " + container + "\n");
}

// Every byte value a file name can hold (all but NUL and '/'), at each count
// position: values are paired so that each appears once as the column count and
// once as the row count.
std::vector<int> NameBytes() {
  std::vector<int> values;
  for (int v = 1; v < 256; v++)
    if (v != '/') values.push_back(v);
  return values;
}

class CountCharacters : public testing::TestWithParam<int> {};

TEST_P(CountCharacters, CutThePictureOrAreRefused) {
  static const std::vector<int> values = NameBytes();
  const char columnCharacter = static_cast<char>(values[GetParam()]);
  const char rowCharacter = static_cast<char>(values[(GetParam() * 97 + 31) % values.size()]);
  const int columns = static_cast<signed char>(columnCharacter) - '0';
  const int rows = static_cast<signed char>(rowCharacter) - '0';
  SCOPED_TRACE(std::to_string(columns) + " columns, " + std::to_string(rows) + " rows");
  ScratchDir dir;
  const std::string container = std::string("photo_") + columnCharacter + rowCharacter + "t.cpg";
  const int64_t length = WriteContainer(dir, container, Picture24().jpeg);
  const RunResult result = RunPictiler(dir.path());
  ExpectDefinedEnding(result, container);
  const int side = 24;
  if (columns == 0 || rows == 0 || side / columns == 0 || side / rows == 0) {
    EXPECT_EQ(result.exitCode, 16);
    EXPECT_TRUE(result.out.ends_with("ERROR: cannot cut a 24x24 picture into " +
                                     std::to_string(columns) + " columns and " +
                                     std::to_string(rows) + " rows\n"))
        << result.out;
    EXPECT_TRUE(TileFilesIn(dir).empty());
    return;
  }
  ExpectCompleteRun(dir, result, container, length, columns, rows, "t");
}

INSTANTIATE_TEST_SUITE_P(EveryByte, CountCharacters,
                         testing::Range(0, static_cast<int>(NameBytes().size())));

// Far more entries than the listing's 4000 names and 40000 bytes: the smallest
// name is still found.
TEST(HostileNames, ThousandsOfMatchingEntries) {
  ScratchDir dir;
  for (int i = 0; i < 5000; i++) {
    char name[64];
    snprintf(name, sizeof name, "photo_44z%04d_with_a_longer_base_name.cpg", i);
    WriteFileText(dir / name, "not a container");
  }
  for (int i = 0; i < 300; i++)
    std::filesystem::create_directory(dir / ("photo_44y" + std::to_string(i) + ".cpg"));
  const int64_t length = WriteContainer(dir, "photo_11a.cpg", Picture24().jpeg);
  const RunResult result = RunPictiler(dir.path());
  ExpectCompleteRun(dir, result, "photo_11a.cpg", length, 1, 1, "a");
}

TEST(HostileNames, SmallestEntryThatIsNoContainer) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "an empty file");
    ScratchDir dir;
    for (int i = 0; i < 4500; i++)
      WriteFileText(dir / ("photo_44b" + std::to_string(i) + ".cpg"), "x");
    if (folder) {
      std::filesystem::create_directory(dir / "photo_00.cpg");
    } else {
      WriteFileText(dir / "photo_00.cpg", "");
    }
    const RunResult result = RunPictiler(dir.path());
    EXPECT_EQ(result.exitCode, 14);
    EXPECT_EQ(result.out, std::string(kBanner) + "ERROR: input file photo_xx*.cpg not found\n");
  }
}

}  // namespace
