// Every committed fuzz input of the tiling, JPEG decoding and listing targets.
#include "fuzz/entries/fuzz_entries.h"
#include "regression/corpus_runner.h"

namespace {

// Whatever is neither "tiling" nor "jpeg_decode" falls through to the listing entry, so a target
// added to kTargets needs its own branch here.
FuzzEntry EntryFor(const std::string& target) {
  if (target == "tiling") return FuzzTilingOne;
  if (target == "jpeg_decode") return FuzzJpegDecodeOne;
  return FuzzListFilesOne;
}

const std::vector<std::string> kTargets = {"tiling", "jpeg_decode", "list_files"};

class Corpus : public ::testing::TestWithParam<CorpusInput> {};

TEST_P(Corpus, EndsCleanly) {
  ExpectEntryEndsCleanly(EntryFor(GetParam().target), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Regression, Corpus, ::testing::ValuesIn(CorpusInputs(kTargets)),
                         CorpusInputName);

// CorpusInputs returns nothing for a folder it cannot read, so a lost folder would merely shrink
// the suite above.
TEST(CorpusFolders, HoldInputsForEveryTarget) {
  for (const std::string& target : kTargets)
    EXPECT_FALSE(CorpusInputs({target}).empty()) << "no inputs in corpus/" << target;
}

}  // namespace
