// Feeding the committed fuzz corpus (tests/regression/corpus/<target>/) through
// the fuzz entries without libFuzzer: every input runs in a forked child, where
// a fatal exit of the program ends only that child.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

struct CorpusInput {
  std::string target;  // the corpus folder
  std::string path;
};

// Every file of corpus/<target>, sorted by name.
std::vector<CorpusInput> CorpusInputs(const std::vector<std::string>& targets);

// A test name made of the target and the file name.
std::string CorpusInputName(const ::testing::TestParamInfo<CorpusInput>& info);

// Runs entry on the file's bytes in a child. Fails the test when the child ends
// by a signal (a failed check, a sanitizer report, the time limit) or with an
// exit code the program does not define.
void ExpectEntryEndsCleanly(FuzzEntry entry, const std::string& path);
