// Every committed fuzz input of the compressor target (its entry brings its own
// write callback, so it cannot share a binary with the program's).
#include "fuzz/entries/fuzz_entries.h"
#include "regression/corpus_runner.h"

namespace {

class CompressorCorpus : public ::testing::TestWithParam<CorpusInput> {};

TEST_P(CompressorCorpus, EndsCleanly) {
  ExpectEntryEndsCleanly(FuzzCompressorOne, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Regression, CompressorCorpus,
                         ::testing::ValuesIn(CorpusInputs({"compressor"})), CorpusInputName);

TEST(CompressorCorpusFolder, HoldsInputs) {
  EXPECT_FALSE(CorpusInputs({"compressor"}).empty());
}

}  // namespace
