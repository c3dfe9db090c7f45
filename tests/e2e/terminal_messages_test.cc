// What the person at the terminal reads: every failing run explains itself in
// one line on standard error, results that would silently be of no use get a
// warning there, and standard output stays exactly what the program printed
// before these lines existed. Each row builds a folder, runs the real program
// and compares standard output byte for byte with the output written out in
// full, and standard error with the line it must give.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "e2e/hostile_outcome.h"
#include "e2e/tiling_fixture.h"

namespace {

namespace fs = std::filesystem;

// Held as a std::string so that the rows can build their expected output by appending to it with
// +.
const std::string kBannerText = kBanner;

// A picture whose height gives power-of-two tiles in a 4 x 4 grid, and one that
// does not.
const TestPicture& Picture64() {
  // Made on the first call and shared by every later one. The rows reach it only from inside their
  // lambdas, so the picture is made while a test runs and not while kRows is being initialised.
  static const TestPicture picture = MakeTestPicture(64, 64);
  return picture;
}

// Returns the length it wrote because a tiling run prints the container's length in its "filein="
// line. The rows pass this value on, so the expected text follows the real size instead of a
// number written by hand.
int64_t Store(const ScratchDir& dir, const std::string& name, const Bytes& bytes) {
  WriteFileBytes(dir / name, bytes);
  return static_cast<int64_t>(bytes.size());
}

// The text goes on straight after the "=", so end must bring its own newline, be it "done\n" or a
// whole "ERROR: ...\n" line.
std::string Converted(const std::string& argument, const std::string& container,
                      const std::string& end) {
  return kBannerText + "convert (" + argument + ") to (" + container + ")=" + end;
}

// Stops after the space that follows "loading cpg=(...)", with no newline. A run whose picture
// cannot be decoded prints nothing more on standard output, so the rows for such pictures expect
// exactly this text and any message added there fails them.
std::string Loading(const std::string& container, int64_t length, int columns, int rows,
                    const std::string& base) {
  return kBannerText + "filein=(" + container + ") (" + std::to_string(length) + ") (" +
         std::to_string(columns) + "x" + std::to_string(rows) + ")\n" + "fileout=(" + base + ")\n" +
         "loading cpg=(" + container + ") ";
}

// The whole output of a tiling run of the 64 x 64 picture that ends in "done".
std::string TiledRun(const std::string& container, int64_t length, int columns, int rows,
                     const std::string& base, int width = 64, int height = 64) {
  // The length is that of the stored container, while width and height are those of the picture
  // inside it. Rows with a failing tile file start from this text and replace only the lines that
  // differ.
  return TilingPreamble(container, length, columns, rows, base, width, height) +
         ModelTiling(width, height, columns, rows, base).lines + "done\n";
}

// One case of the table. make has to run before the program does, since it both fills the folder
// and works out the output from the sizes of the files it stored.
struct Row {
  const char* label;
  std::vector<std::string> args;
  // Makes the folder's files and returns the whole standard output expected.
  std::function<std::string(const ScratchDir&)> make;
  int exitCode;
  // Matched against the whole text, so brackets, dots, stars and plus signs of the message are
  // escaped, and an empty expression demands that nothing at all is written. A dot does not match
  // a newline here, so a ".*" that shortens a long message cannot swallow a second line.
  std::string err;  // a regular expression for the whole of standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.label;
}

// The exit codes expected below are 13 for a picture that cannot be read, 14 when there is no
// container to tile or the one taken is unusable, 1 for a picture that cannot be decoded, 15 for a
// file that cannot be written and 16 for an impossible grid. A run that only warns ends with 0.
const Row kRows[] = {
    // Packing.
    {"missing picture",
     {"hill.jpg"},
     [](const ScratchDir&) { return kBannerText + "ERROR: input file hill.jpg not found\n"; },
     13,
     "pictiler: cannot read hill\\.jpg: No such file or directory\n"},
    {"unknown option",
     {"-x"},
     [](const ScratchDir&) { return kBannerText + "ERROR: input file -x not found\n"; },
     13,
     "pictiler: cannot read -x: No such file or directory \\(the options are --help and "
     "--version\\)\n"},
    {"empty picture",
     {"hill.jpg"},
     [](const ScratchDir& dir) {
       // The file exists but has no bytes. Standard output says "not found" just as for a missing
       // file, so only standard error tells the two apart.
       Store(dir, "hill.jpg", {});
       return kBannerText + "ERROR: input file hill.jpg not found\n";
     },
     13,
     "pictiler: hill\\.jpg is empty: there is no picture in it to pack\n"},
    {"directory",
     {"hill.jpg"},
     [](const ScratchDir& dir) {
       fs::create_directory(dir / "hill.jpg");
       return kBannerText + "ERROR: input file hill.jpg not found\n";
     },
     13,
     "pictiler: hill\\.jpg is a directory, not a picture file\n"},
    {"named pipe",
     {"hill.jpg"},
     [](const ScratchDir& dir) {
       // Nobody opens the writing end of this pipe, so a plain blocking open for reading would
       // wait for ever instead of giving the message.
       mkfifo((dir / "hill.jpg").c_str(), 0600);
       return kBannerText + "ERROR: input file hill.jpg not found\n";
     },
     13,
     "pictiler: hill\\.jpg is not a regular file \\(a pipe, a device or a socket\\)\n"},
    {"empty argument",
     {""},
     [](const ScratchDir&) { return kBannerText + "ERROR: input file  not found\n"; },
     13,
     "pictiler: the name of the picture to pack is empty\n"},
    {"container cannot be written",
     {"hill.jpg"},
     [](const ScratchDir& dir) {
       Store(dir, "hill.jpg", Picture64().jpeg);
       // Opening the container's name follows the link to /dev/full, where a write fails with "No
       // space left on device". This gives a full disk without filling one.
       fs::create_symlink("/dev/full", dir / "photo_44hill.cpg");
       return Converted("hill.jpg", "photo_44hill.cpg", "ERROR: cannot write photo_44hill.cpg\n");
     },
     15,
     "pictiler: cannot write photo_44hill\\.cpg: No space left on device\n"},
    {"one-character name",
     {"g"},
     [](const ScratchDir& dir) {
       // The container's name is "photo_44" plus the picture's name, with the last four characters
       // replaced by ".cpg". From "photo_44g" the four lost are "_44g", which leaves "photo.cpg",
       // without even the underscore that tiling looks for.
       Store(dir, "g", Picture64().jpeg);
       return Converted("g", "photo.cpg", "done\n");
     },
     0,
     "pictiler: warning: tiling will not find photo\\.cpg \\(it takes only photo_\\*\\.cpg\\): "
     "rename g to g\\.jpg, or to any name of four characters or more, and pack that\n"},
    {"two-character name",
     {"ab"},
     [](const ScratchDir& dir) {
       // Here "photo_44ab" loses "44ab", so the underscore stays but both counts are gone.
       Store(dir, "ab", Picture64().jpeg);
       return Converted("ab", "photo_.cpg", "done\n");
     },
     0,
     "pictiler: warning: tiling will refuse photo_\\.cpg, a name too short for photo_, the two "
     "counts and \\.cpg: rename ab to ab\\.jpg, or to any name of four characters or more, and "
     "pack that\n"},
    {"three-character name",
     {"abc"},
     [](const ScratchDir& dir) {
       // "photo_44abc" loses "4abc", which leaves one count of the two.
       Store(dir, "abc", Picture64().jpeg);
       return Converted("abc", "photo_4.cpg", "done\n");
     },
     0,
     "pictiler: warning: tiling will refuse photo_4\\.cpg, .*\n"},
    {"container in another folder",
     {"in/pic.jpg"},
     [](const ScratchDir& dir) {
       fs::create_directory(dir / "in");
       // The prefix goes in front of the whole argument, so "in/pic.jpg" becomes
       // "photo_44in/pic.cpg". That folder must exist beforehand, or the container could not be
       // written and the run would not get as far as the warning.
       fs::create_directory(dir / "photo_44in");
       Store(dir, "in/pic.jpg", Picture64().jpeg);
       return Converted("in/pic.jpg", "photo_44in/pic.cpg", "done\n");
     },
     0,
     "pictiler: warning: photo_44in/pic\\.cpg is not in this folder, and tiling takes "
     "photo_\\*\\.cpg only from the folder it runs in; pack the picture from its own folder\n"},
    {"four-character name",
     {"abcd"},
     [](const ScratchDir& dir) {
       // The shortest name that loses only its own characters: "photo_44abcd" becomes
       // "photo_44.cpg" with both counts kept, so no warning is expected.
       Store(dir, "abcd", Picture64().jpeg);
       return Converted("abcd", "photo_44.cpg", "done\n");
     },
     0,
     ""},

    // Tiling that cannot start.
    {"no container",
     {},
     [](const ScratchDir&) { return kBannerText + "ERROR: input file photo_xx*.cpg not found\n"; },
     14,
     "pictiler: no photo_\\*\\.cpg in this folder; pack a picture first \\(pictiler "
     "PICTURE\\.jpg\\)\n"},
    {"empty container sorting first",
     {},
     [](const ScratchDir& dir) {
       Store(dir, "photo_11a.cpg", {});
       // A good container that sorts second, as '1' comes before '4'. The run must still fail,
       // which shows that tiling does not move on to the next file when the first is unusable.
       Store(dir, "photo_44b.cpg", Packed(Picture64().jpeg));
       return kBannerText + "ERROR: input file photo_xx*.cpg not found\n";
     },
     14,
     "pictiler: took photo_11a\\.cpg, the first photo_\\*\\.cpg in byte order, the only one "
     "tiled: it is empty; remove or rename it\n"},
    {"directory sorting first",
     {},
     [](const ScratchDir& dir) {
       fs::create_directory(dir / "photo_11a.cpg");
       Store(dir, "photo_44b.cpg", Packed(Picture64().jpeg));
       return kBannerText + "ERROR: input file photo_xx*.cpg not found\n";
     },
     14,
     "pictiler: took photo_11a\\.cpg, .*: it is a directory; rename it\n"},
    {"name too short",
     {},
     [](const ScratchDir& dir) {
       // The name has 11 characters, while "photo_", two counts and ".cpg" take 12. The picture
       // inside is sound, so the name alone is what ends the run.
       Store(dir, "photo_4.cpg", Packed(Picture64().jpeg));
       return kBannerText + "ERROR: container name photo_4.cpg is too short\n";
     },
     14,
     "pictiler: took photo_4\\.cpg, the first photo_\\*\\.cpg in byte order: its name is too short "
     "for photo_, the two counts and \\.cpg; rename it, e\\.g\\. to photo_44hill\\.cpg\n"},

    // Pictures that cannot be decoded.
    {"a PNG packed",
     {},
     [](const ScratchDir& dir) {
       // The message quotes the first two bytes after deciphering: 0x89, and 'P', which is 0x50.
       const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H'};
       const int64_t length = Store(dir, "photo_44pic.cpg", Packed(png));
       return Loading("photo_44pic.cpg", length, 4, 4, "pic");
     },
     1,
     "pictiler: cannot decode photo_44pic\\.cpg: Not a JPEG file: starts with 0x89 0x50 \\(packed "
     "from a file that is not a JPEG picture, or by a build with another container key\\)\n"},
    {"container of another key",
     {},
     [](const ScratchDir& dir) {
       const int64_t length =
           Store(dir, "photo_44pic.cpg", EncipheredUnder("OTHERKEYS", Picture64().jpeg));
       // The picture is a valid JPEG, but under the wrong key its first bytes come out as
       // something else. The expression therefore accepts any two hexadecimal bytes.
       return Loading("photo_44pic.cpg", length, 4, 4, "pic");
     },
     1,
     "pictiler: cannot decode photo_44pic\\.cpg: Not a JPEG file: starts with 0x[0-9a-f]{2} "
     "0x[0-9a-f]{2} \\(packed from a file that is not a JPEG picture, or by a build with another "
     "container key\\)\n"},
    {"tables only",
     {},
     [](const ScratchDir& dir) {
       // A start-of-image marker followed at once by the end-of-image marker. The file begins as a
       // JPEG must, so it fails later than the two rows above and with a different message.
       const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
       const int64_t length = Store(dir, "photo_44pic.cpg", Packed(jpeg));
       return Loading("photo_44pic.cpg", length, 4, 4, "pic");
     },
     1,
     "pictiler: cannot decode photo_44pic\\.cpg: JPEG datastream contains no image\n"},

    // Pictures that decode with something wrong.
    {"picture cut short",
     {},
     [](const ScratchDir& dir) {
       Bytes cut = Picture64().jpeg;
       // The picture is cut before it is packed, so the container itself is whole and only the
       // JPEG data ends early. The run still writes every tile and prints what a run of the full
       // picture prints, apart from the container's length.
       cut.resize(cut.size() / 2);
       const int64_t length = Store(dir, "photo_44cut.cpg", Packed(cut));
       return TiledRun("photo_44cut.cpg", length, 4, 4, "cut");
     },
     0,
     "pictiler: warning: photo_44cut\\.cpg is cut short \\(Premature end of JPEG file\\): its "
     "last rows are missing and come out flat grey\n"},
    {"CMYK picture",
     {},
     [](const ScratchDir& dir) {
       const int64_t length = Store(dir, "photo_44ink.cpg", Packed(SmallJpeg(64, 64, 4)));
       return TiledRun("photo_44ink.cpg", length, 4, 4, "ink");
     },
     0,
     "pictiler: warning: photo_44ink\\.cpg holds a CMYK picture: its tiles take the first three "
     "of its four samples as red, green and blue, so the colours are wrong; convert it to RGB "
     "before packing \\(convert PICTURE\\.jpg -colorspace sRGB RGB\\.jpg\\)\n"},

    // Grids.
    {"a count of 0",
     {},
     [](const ScratchDir& dir) {
       // The counts are the two characters after "photo_", columns first, so "04" means 0 columns
       // and 4 rows. The preamble is still expected, because the grid is refused only once the
       // picture's size is known.
       const int64_t length = Store(dir, "photo_04x.cpg", Packed(Picture64().jpeg));
       return TilingPreamble("photo_04x.cpg", length, 0, 4, "x", 64, 64) +
              "ERROR: cannot cut a 64x64 picture into 0 columns and 4 rows\n";
     },
     16,
     "pictiler: photo_04x\\.cpg asks for 0 columns and 4 rows, which cannot cut a 64x64 picture "
     "\\(each count must be at least 1 and at most the picture's side\\); rename it, e\\.g\\. to "
     "photo_44x\\.cpg\n"},
    {"a count beyond the side",
     {},
     [](const ScratchDir& dir) {
       // A count is the character's code less that of '0', so '~' gives 126 - 48 = 78. That is
       // more than the picture's 16 rows of pixels, while the 4 columns fit its width of 64.
       const int64_t length = Store(dir, "photo_4~x.cpg", Packed(SmallJpeg(64, 16)));
       return TilingPreamble("photo_4~x.cpg", length, 4, 78, "x", 64, 16) +
              "ERROR: cannot cut a 64x16 picture into 4 columns and 78 rows\n";
     },
     16,
     "pictiler: photo_4~x\\.cpg asks for 4 columns and 78 rows, .*; rename it, e\\.g\\. to "
     "photo_44x\\.cpg\n"},
    {"a negative count",
     {},
     [](const ScratchDir& dir) {
       // '+' lies before '0' and gives 43 - 48 = -5. The tile width is then 64 / -5, cut towards
       // zero to -12, and the height 64 / 4 = 16. No "creating" line follows, and the run still
       // counts as done.
       const int64_t length = Store(dir, "photo_+4x.cpg", Packed(Picture64().jpeg));
       return TilingPreamble("photo_+4x.cpg", length, -5, 4, "x", 64, 64) +
              "tiling=(-12x16)\ndone\n";
     },
     0,
     "pictiler: warning: photo_\\+4x\\.cpg asks for -5 columns and 4 rows \\(a character before 0 "
     "gives a negative count\\), so no tile was written; rename it, e\\.g\\. to photo_44x\\.cpg\n"},
    {"tiles not powers of two",
     {},
     [](const ScratchDir& dir) {
       // 1680 / 4 is 420 and 1050 / 4 is cut to 262, neither a power of two. The size advised in
       // the warning gives 2048 / 4 = 512 and 1024 / 4 = 256.
       const int64_t length = Store(dir, "photo_44hill.cpg", Packed(SmallJpeg(1680, 1050)));
       return TiledRun("photo_44hill.cpg", length, 4, 4, "hill", 1680, 1050);
     },
     0,
     "pictiler: warning: 420x262 tiles are not powers of two, so the DXT1 files \\(c\\.tmt\\) hold "
     "only their header; resize the picture to 2048x1024 for 512x256 tiles in this grid \\(convert "
     "hill\\.jpg -resize '2048x1024!' sized/hill\\.jpg, then pack that; README: DXT1 sizes\\)\n"},
    {"tile file in the way",
     {},
     [](const ScratchDir& dir) {
       const int64_t length = Store(dir, "photo_44hill.cpg", Packed(Picture64().jpeg));
       // A directory holding the name of the plain file of column 1, row 0 makes opening that file
       // fail.
       fs::create_directory(dir / "hill10.tmt");
       std::string out = TiledRun("photo_44hill.cpg", length, 4, 4, "hill");
       const std::string line = "creating 2 of 16  (1x0)\n5: 4 3 2 1 \n";
       // Only the plain file's countdown gives way to the error. The second countdown of this
       // tile, for its compressed file, stays in the text, because the run goes on with the other
       // files. If the model's lines ever change so that the text is not found, replace throws and
       // the row fails.
       out.replace(out.find(line), line.size(),
                   "creating 2 of 16  (1x0)\nERROR: cannot write hill10.tmt\n");
       // The last line counts the files that failed, in place of "done".
       out.replace(out.find("done\n"), 5, "ERROR: 1 tile files not written\n");
       return out;
     },
     15,
     "pictiler: cannot write hill10\\.tmt: Is a directory\n"},
    {"tile file on a full disk",
     {},
     [](const ScratchDir& dir) {
       const int64_t length = Store(dir, "photo_44hill.cpg", Packed(Picture64().jpeg));
       // Unlike the directory above, this link can be opened, and it is the writing that fails. So
       // both countdowns of the tile are printed in full and the error comes after them.
       fs::create_symlink("/dev/full", dir / "hill00c.tmt");
       std::string out = TiledRun("photo_44hill.cpg", length, 4, 4, "hill");
       const std::string line = "creating 1 of 16  (0x0)\n5: 4 3 2 1 \n5: 4 3 2 1 \n";
       out.replace(out.find(line), line.size(), line + "ERROR: cannot write hill00c.tmt\n");
       out.replace(out.find("done\n"), 5, "ERROR: 1 tile files not written\n");
       return out;
     },
     15,
     "pictiler: cannot write hill00c\\.tmt: No space left on device\n"},
    {"a clean run",
     {},
     [](const ScratchDir& dir) {
       const int64_t length = Store(dir, "photo_44hill.cpg", Packed(Picture64().jpeg));
       return TiledRun("photo_44hill.cpg", length, 4, 4, "hill");
     },
     0,
     ""},
};

class TerminalMessages : public testing::TestWithParam<Row> {};

TEST_P(TerminalMessages, ExplainOnStandardErrorAndLeaveStandardOutputAlone) {
  const Row& row = GetParam();
  ScratchDir dir;
  const std::string expectedOut = row.make(dir);

  // Runs after make, whose files are the program's input; a fresh folder for each row keeps one
  // row's containers from being picked up by another.
  const RunResult result = RunPictiler(dir.path(), row.args);

  EXPECT_EQ(result.exitCode, row.exitCode);
  EXPECT_EQ(result.out, expectedOut);
  EXPECT_TRUE(std::regex_match(result.err, std::regex(row.err))) << result.err;
  // A failing run says why in exactly one line; a warning is one line too.
  if (!row.err.empty()) {
    // Holds whatever the row's expression admits, so an expression that would let a second line
    // through is still caught.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCase, TerminalMessages, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so the rest
                           // of the label is dropped: "a count of 0" becomes "acountof0". Two
                           // labels that differ only in spaces or punctuation would clash, and
                           // GoogleTest refuses duplicate names.
                           for (const char* c = info.param.label; *c; c++)
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// A short read: a file that reports more bytes than it gives (as a file that
// shrinks while it is packed does). Files under /sys report a whole page.
TEST(TerminalMessagesShortRead, IsACannotReadAndWritesNoContainer) {
  const char* source = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat info;
  // The size is kept for the message expected below. Where the file is absent or reports no size
  // there is no shortfall to provoke, so the test is skipped.
  if (stat(source, &info) != 0 || info.st_size <= 0) GTEST_SKIP() << "no " << source;
  ScratchDir dir;
  fs::create_symlink(source, dir / "pic.jpg");

  const RunResult result = RunPictiler(dir.path(), {"pic.jpg"});

  EXPECT_EQ(result.exitCode, 13);
  // Unlike a missing picture, this one passes the first checks, so the "convert" line is already
  // begun when the read comes up short. The exit code is 13 all the same.
  EXPECT_EQ(result.out, Converted("pic.jpg", "photo_44pic.cpg", "ERROR: cannot read pic.jpg\n"));
  EXPECT_EQ(result.err, "pictiler: cannot read pic.jpg: it holds fewer than the " +
                            std::to_string(info.st_size) +
                            " bytes it had a moment before (did it change while being packed?); "
                            "no container was written\n");
  EXPECT_FALSE(FileExists(dir / "photo_44pic.cpg"));
}

// --help, -h and --version answer on standard output when no such file exists;
// a file of that name is packed like any other.
TEST(TerminalMessagesHelp, UsageAndVersionUnlessAFileHasTheName) {
  for (const char* option : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(option);
    ScratchDir dir;
    const RunResult answered = RunPictiler(dir.path(), {option});
    EXPECT_EQ(answered.exitCode, 0);
    EXPECT_EQ(answered.err, "");
    if (std::string(option) == "--version") {
      EXPECT_EQ(answered.out, "pictiler 1.0.3.0\n");
    } else {
      // rfind with position 0 can match only at the start, so this asks whether the output begins
      // with the usage line.
      EXPECT_EQ(answered.out.rfind("Usage: pictiler PICTURE.jpg", 0), 0u) << answered.out;
      EXPECT_NE(answered.out.find("pictiler --version"), std::string::npos);
    }
    // Answering an option must leave nothing behind in the folder, neither a container nor any
    // other file.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // From here on a picture has the option's own name, and the same command must pack it instead
    // of answering.
    Store(dir, option, Picture64().jpeg);
    std::string container = std::string("photo_44") + option;
    // The same naming rule as for other pictures: "--help" gives "photo_44--.cpg", "--version"
    // gives "photo_44--ver.cpg" and "-h" gives "photo_.cpg".
    container.replace(container.size() - 4, 4, ".cpg");
    const RunResult packed = RunPictiler(dir.path(), {option});
    EXPECT_EQ(packed.exitCode, 0);
    // Standard error is not compared here, since "-h" is a two-character name and ends in the
    // container name that the "ab" row expects a warning about.
    EXPECT_EQ(
        packed.out.rfind(kBannerText + "convert (" + option + ") to (" + container + ")=done", 0),
        0u)
        << packed.out;
  }
}

}  // namespace
