// Decoding that ends the process: each case runs in a forked child.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "common/file_bytes.h"
#include "common/jpeg_fixture.h"
#include "common/scratch_dir.h"
#include "container/jpeg_decode.h"
#include "tests/container/jpeg_test_streams.h"

namespace {

// Exactly one of the two codes is meaningful after a child has run: a normal exit leaves signal at
// 0, a signal leaves exitCode at -1. If the pipe cannot be made, both keep these defaults, which
// matches no expected exit code.
struct ChildOutcome {
  int exitCode = -1;  // -1: ended by a signal
  int signal = 0;
  std::string out;
};

constexpr int kReturned = 77;  // the child's code when the decoder came back

// Raises the address-space limit of the calling process to what it maps now plus
// headroom, so that a huge block fails to map while ordinary allocations still work
// (also under the sanitizers, which map far more than they use).
void LimitAddressSpace(int64_t headroom) {
  // Meant for the child only: the hard limit is set along with the soft one, so an ordinary
  // process cannot lift it again.
  std::ifstream status("/proc/self/status");
  std::string line;
  int64_t mappedKb = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) mappedKb = std::atoll(line.c_str() + 7);
  // VmSize is given in kB, hence the factor 1024. The offset 7 above passes over "VmSize:", and
  // atoll skips the blanks before the number.
  const rlim_t limit = static_cast<rlim_t>(mappedKb * 1024 + headroom);
  const rlimit value{limit, limit};
  // Code 99 differs from both 1 and kReturned, so a limit that could not be set shows up as a
  // wrong exit code and is not taken for a decoder result.
  if (mappedKb == 0 || setrlimit(RLIMIT_AS, &value) != 0) _exit(99);
}

// Runs body in a forked child with its standard output sent into a pipe, and reports that output
// and how the child ended. Changes body makes to memory stay in the child; only files, output and
// the exit status reach the parent.
ChildOutcome RunInChild(const std::function<void()>& body, int64_t addressSpaceHeadroom = 0) {
  // Text still buffered at the fork would be copied into the child, whose own flush would then
  // send it into the pipe as if body had printed it.
  fflush(stdout);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[1]);
    if (addressSpaceHeadroom > 0) LimitAddressSpace(addressSpaceHeadroom);
    body();
    // _exit does not flush stdio, so the output has to be pushed out first. Leaving with _exit
    // also keeps the child from running the parent's exit handlers or carrying on with the
    // remaining tests.
    fflush(stdout);
    _exit(kReturned);
  }
  // The parent must close its write end, or the loop below would never see the end of the output.
  close(pipeEnds[1]);
  ChildOutcome outcome;
  char chunk[4096];
  // The pipe is drained before waitpid; in the other order a child with more output than the pipe
  // holds would block, and both processes would wait for ever.
  ssize_t got;
  while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0) outcome.out.append(chunk, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

ChildOutcome DecodeInChild(const Bytes& data, int64_t addressSpaceHeadroom = 0) {
  return RunInChild(
      [&data] {
        PhotoImage image{};
        strcpy(image.name, "photo_44fatal.cpg");
        DecodeJpegImage(&image, data.data(), data.size());
      },
      addressSpaceHeadroom);
}

Bytes SmallJpeg() {
  JpegSpec shape;
  shape.width = 32;
  shape.height = 16;
  return MakeJpeg(shape);
}

// The small picture with its frame header claiming another size or sample precision.
Bytes WithFrame(int width, int height, int precision = 8) {
  // The frame header starts with marker and length, two bytes each, then come the precision at +4,
  // the height at +5 and the width at +7, high byte first. A width of 65500 (0xFFDC) becomes 0xFF,
  // 0xDC. The scan data remain those of the 32x16 picture.
  Bytes jpeg = SmallJpeg();
  const size_t sof = FindMarker(jpeg, 0xC0);
  jpeg[sof + 4] = static_cast<uint8_t>(precision);
  jpeg[sof + 5] = static_cast<uint8_t>(height >> 8);
  jpeg[sof + 6] = static_cast<uint8_t>(height);
  jpeg[sof + 7] = static_cast<uint8_t>(width >> 8);
  jpeg[sof + 8] = static_cast<uint8_t>(width);
  return jpeg;
}

// Writes quantisation and Huffman tables between start and end markers. As jpeg_start_compress is
// not called, there is no frame or scan.
Bytes TablesOnly() {
  return CompressToMemory([](j_compress_ptr cinfo) {
    cinfo->image_width = 8;
    cinfo->image_height = 8;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_write_tables(cinfo);
  });
}

struct FatalCase {
  const char* name;
  // A plain function pointer, so the lambdas used for it must not capture anything.
  Bytes (*data)();
  const char* log;  // all of tm.log
};

// Gives each test an empty current directory. A forked child inherits it, which is how the child's
// tm.log ends up where the parent reads it.
class InScratchDir : public ::testing::Test {
 protected:
  ScratchDir dir_;
  ChangeDir cd_{dir_.path()};
};

class JpegFatalTest : public InScratchDir, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(JpegFatalTest, LogsTheLibraryMessageAndEndsWithCodeOne) {
  const ChildOutcome outcome = DecodeInChild(GetParam().data());
  EXPECT_EQ(outcome.exitCode, 1) << "signal " << outcome.signal;
  // The library's messages belong in the log alone, and the log is compared whole, so a header
  // text written before the failure would also be noticed.
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(ReadFileText(dir_ / "tm.log"), GetParam().log);
}

// The start marker alone gives two lines: the data run out, which is a warning, and the end marker
// supplied in their place then comes before any image, which is fatal.
INSTANTIATE_TEST_SUITE_P(
    Datastreams, JpegFatalTest,
    ::testing::Values(FatalCase{"Empty", [] { return Bytes{}; }, "JPEG ERROR=Empty input file\n"},
                      FatalCase{"NotAJpeg",
                                [] {
                                  return Bytes{0x12, 0x34, 0x56, 0x78, 0x9A};
                                },
                                "JPEG ERROR=Not a JPEG file: starts with 0x12 0x34\n"},
                      FatalCase{"TablesOnly", TablesOnly,
                                "JPEG ERROR=JPEG datastream contains no image\n"},
                      FatalCase{"StartMarkerOnly",
                                [] {
                                  return Bytes{0xFF, 0xD8};
                                },
                                "JPEG ERROR=Premature end of JPEG file\n"
                                "JPEG ERROR=JPEG datastream contains no image\n"},
                      FatalCase{"TwelveBitSamples", [] { return WithFrame(32, 16, 12); },
                                "JPEG ERROR=Unsupported JPEG data precision 12\n"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

using JpegStoreTest = InScratchDir;

// Pictures whose store cannot be mapped within 1 GiB of spare address space. The
// second one's store is 4295097000 bytes, just over 2^32: a size taken modulo 2^32
// would reserve 129704 bytes and write far past them.
TEST_F(JpegStoreTest, StoreThatCannotBeReservedEndsWithAMessageAndNoPixelWritten) {
  constexpr int64_t kHeadroom = int64_t{1} << 30;
  // The first picture needs 65500 x 65500 x 3 = 12870750000 bytes, far beyond the headroom even
  // without any wrap-around.
  for (const auto& [width, height] : {std::pair{65500, 65500}, {65500, 21858}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const ChildOutcome outcome = DecodeInChild(WithFrame(width, height), kHeadroom);
    EXPECT_EQ(outcome.exitCode, 1) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.out, "ERROR: not enough memory for a " + std::to_string(width) + "x" +
                               std::to_string(height) + " picture\n");
    // The header is logged before the reservation is tried and has no line end, so the failure
    // message joins on directly.
    EXPECT_EQ(ReadFileText(dir_ / "tm.log"), "(jpeg=" + std::to_string(width) + "x" +
                                                 std::to_string(height) +
                                                 "x3)tmsystem:  ERROR, unable to reserve memory\n");
    // Both sizes use the same directory, so the log must go before the next comparison of the
    // whole file.
    std::remove((dir_ / "tm.log").c_str());
  }
}

// The counterpart to the test above: the limit alone does not stop a decode, so the failures there
// come from the size of the store.
TEST_F(JpegStoreTest, PictureThatFitsDecodesUnderTheSameLimit) {
  const Bytes jpeg = SmallJpeg();
  const ChildOutcome outcome = DecodeInChild(jpeg, int64_t{1} << 30);
  EXPECT_EQ(outcome.exitCode, kReturned) << "signal " << outcome.signal;
  EXPECT_EQ(ReadFileText(dir_ / "tm.log"), "(jpeg=32x16x3)");
}

// Decoding in two steps: whether the rest of a stream was proven unable to fail
// once the decoder has started, and how the rest then went.
struct RestOutcome {
  bool proven = false;
  int exitCode = -1;
  std::string log;
};

RestOutcome DecodeRestInChild(const Bytes& data, const ScratchDir& dir) {
  // The directory serves many streams in turn, and the log read below must be that of this stream
  // only.
  std::remove((dir / "tm.log").c_str());
  const ChildOutcome outcome = RunInChild([&data] {
    PhotoImage image{};
    strcpy(image.name, "photo_44rest.cpg");
    StartJpegImage(&image, data.data(), data.size());
    if (JpegRestCannotFail()) printf("proven");
    // Flushed before the rest is decoded, because that may end the process and the answer would be
    // lost with the buffer.
    fflush(stdout);
    FinishJpegImage(&image);
  });
  RestOutcome rest;
  // Needs an exact match, so other output from the decoder would count as not proven.
  rest.proven = outcome.out == "proven";
  rest.exitCode = outcome.exitCode;
  rest.log = ReadFileText(dir / "tm.log");
  return rest;
}

struct RestCase {
  const char* name;
  Bytes (*data)();
  bool proven;
  // Independent of proven in one direction: a stream may decode to the end although the proof was
  // withheld, as with a comment after the scan. Proven and fatal together must not occur.
  bool fatal;
  const char* logEnd;  // what tm.log ends with
};

Bytes Progressive() {
  JpegSpec shape;
  shape.width = 40;
  shape.height = 24;
  shape.progressive = true;
  return MakeJpeg(shape);
}

using JpegRestTest = InScratchDir;

// The proof holds only where nothing after the rows can be fatal; where it is
// not given, some of the streams do fail after every row has been decoded.
TEST_F(JpegRestTest, RestIsProvenOnlyWhereNothingFatalCanFollow) {
  // The damaged table declares length 4, which leaves two bytes where a Huffman table needs at
  // least its class byte and 16 counts. The cut after a lone 0xFF removes the end marker and puts
  // back only its first byte.
  const RestCase cases[] = {
      {"baseline", [] { return SmallJpeg(); }, true, false, "(jpeg=32x16x3)"},
      {"progressive", Progressive, true, false, "(jpeg=40x24x3)"},
      {"restart markers",
       [] { return CompressPattern(48, 40, [](j_compress_ptr c) { c->restart_interval = 1; }); },
       true, false, "(jpeg=48x40x3)"},
      {"zeros after the end",
       [] {
         Bytes jpeg = SmallJpeg();
         jpeg.insert(jpeg.end(), 13, 0);
         return jpeg;
       },
       true, false, "(jpeg=32x16x3)"},
      {"cut inside the scan",
       [] {
         const Bytes jpeg = SmallJpeg();
         return Bytes(jpeg.begin(), jpeg.end() - 9);
       },
       true, false, "Premature end of JPEG file\n"},
      {"cut after a lone 0xFF",
       [] {
         Bytes jpeg = SmallJpeg();
         jpeg.resize(jpeg.size() - 2);
         jpeg.push_back(0xFF);
         return jpeg;
       },
       true, false, "Premature end of JPEG file\n"},
      {"second start of scan", [] { return WithSecondScan(SmallJpeg()); }, false, true,
       "JPEG ERROR=Didn't expect more than one scan\n"},
      {"unknown marker after the scan",
       [] {
         return WithBeforeEnd(SmallJpeg(), {0xFF, 0xF0, 0x00, 0x02});
       },
       false, true, "JPEG ERROR=Unsupported marker type 0xf0\n"},
      {"damaged table after the scan",
       [] {
         return WithBeforeEnd(SmallJpeg(), {0xFF, 0xC4, 0x00, 0x04, 0x07, 0x01});
       },
       false, true, "JPEG ERROR=Bogus marker length\n"},
      {"comment after the scan",
       [] {
         return WithBeforeEnd(SmallJpeg(), {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'});
       },
       false, false, "(jpeg=32x16x3)"},
      {"arithmetic coding",
       [] { return CompressPattern(32, 16, [](j_compress_ptr c) { c->arith_code = TRUE; }); },
       false, false, "(jpeg=32x16x3)"},
  };
  for (const RestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RestOutcome rest = DecodeRestInChild(c.data(), dir_);
    EXPECT_EQ(rest.proven, c.proven);
    EXPECT_EQ(rest.exitCode, c.fatal ? 1 : kReturned);
    // Only the end is compared, since the header and possibly a warning come before the deciding
    // message.
    EXPECT_TRUE(rest.log.ends_with(c.logEnd)) << rest.log;
  }
}

// Damaged streams of every kind: wherever the rest is proven, the decode ends
// by returning.
TEST_F(JpegRestTest, ProvenRestNeverEndsTheProcess) {
  const Bytes pictures[] = {
      SmallJpeg(), Progressive(),
      CompressPattern(48, 40, [](j_compress_ptr c) { c->restart_interval = 2; })};
  // The fixed seed gives the same streams on every run. All variants draw from one sequence, so a
  // failing variant can only be reproduced by making the draws of those before it as well.
  std::mt19937 random(1312);
  int proven = 0;
  for (int variant = 0; variant < 240; variant++) {
    Bytes changed = pictures[variant % 3];
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; i++) {
      // Any byte may be hit, headers and tables included, so some variants already fail in
      // StartJpegImage and never report a proof.
      const size_t at = random() % changed.size();
      // Half the changes make marker-like bytes.
      changed[at] = random() % 2 ? static_cast<uint8_t>(random()) : 0xFF;
    }
    SCOPED_TRACE(variant);
    const RestOutcome rest = DecodeRestInChild(changed, dir_);
    // Without a proof either ending is allowed, so these variants say nothing.
    if (!rest.proven) continue;
    proven++;
    EXPECT_EQ(rest.exitCode, kReturned) << rest.log;
  }
  // Keeps the test from passing without having checked a single proven stream.
  EXPECT_GT(proven, 0);
}

}  // namespace
