// Shared by the hostile-input end-to-end tests: how every run must end, and
// containers made in the test (packed like the program does, or under another key).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/jpeg_fixture.h"
#include "common/run_program.h"
#include "common/scratch_dir.h"
#include "container/blowfish.h"

// The run ended by itself, with an exit code the program defines and standard
// output that ends the way that code says: "done", a fatal decoding stop after
// "loading cpg=(container) " (exit 1), or one of the error lines.
inline void ExpectDefinedEnding(const RunResult& result, const std::string& container = "") {
  ASSERT_FALSE(result.timedOut) << result.out;
  ASSERT_EQ(result.signal, 0) << "ended by signal " << result.signal << "\n"
                              << result.out << "\nstandard error:\n"
                              << result.err;
  ASSERT_EQ(result.out.compare(0, strlen(kBanner), kBanner), 0) << result.out;
  struct Ending {
    int code;
    const char* start;  // the last occurrence of this text begins the ending
    const char* tail;   // what the output must be from there on
  };
  static const Ending kEndings[] = {
      {0, "done\n", "done\n"},
      {1, "ERROR: not enough memory for ", "ERROR: not enough memory for .*\n"},
      {1, "Not enough memory  \n", "Not enough memory  \n"},
      {1, "loading cpg=(", "loading cpg=\\(.*\\) "},
      {13, "ERROR: input file ", "ERROR: input file .* not found\n"},
      {14, "ERROR: input file photo_xx*.cpg not found\n",
       "ERROR: input file photo_xx\\*\\.cpg not found\n"},
      {14, "ERROR: container name ", "ERROR: container name .* is too short\n"},
      {15, "ERROR: ", "ERROR: [0-9]+ tile files not written\n"},
      {15, "ERROR: cannot write ", "ERROR: cannot write .*\n"},
      {16, "ERROR: cannot cut a ",
       "ERROR: cannot cut a [0-9]+x[0-9]+ picture into -?[0-9]+ columns and -?[0-9]+ rows\n"},
  };
  const std::string& out = result.out;
  for (const Ending& ending : kEndings) {
    if (ending.code != result.exitCode) continue;
    const size_t at = out.rfind(ending.start);
    if (at == std::string::npos || at < strlen(kBanner)) continue;
    const std::string tail = out.substr(at);
    if (ending.code == 1 && !container.empty() && tail.rfind("loading cpg=(", 0) == 0) {
      if (tail == "loading cpg=(" + container + ") ") return;
      continue;
    }
    if (std::regex_match(tail, std::regex(ending.tail))) return;
  }
  ADD_FAILURE() << "exit code " << result.exitCode << " with output:\n" << out;
}

// Temporary files a packing run writes before renaming them over the container;
// none may be left once a run has ended, however it ended.
inline std::vector<std::string> TemporariesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".pictiler-", 0) == 0) names.push_back(name);
  }
  return names;
}

// The picture zero-padded to whole 8-byte blocks and enciphered under key (its
// first eight bytes), as packing does with the build's key.
inline Bytes EncipheredUnder(const char* key, const Bytes& picture) {
  BlowfishState state;
  BlowfishSetKey(&state, reinterpret_cast<const uint8_t*>(key), 8);
  Bytes container((picture.size() + 8) / 8 * 8, 0);
  std::copy(picture.begin(), picture.end(), container.begin());
  for (size_t at = 0; at < container.size(); at += 8) {
    uint32_t left = 0, right = 0;
    for (int i = 0; i < 4; i++) {
      left |= static_cast<uint32_t>(container[at + i]) << (8 * i);
      right |= static_cast<uint32_t>(container[at + 4 + i]) << (8 * i);
    }
    BlowfishEncipher(&state, &left, &right);
    for (int i = 0; i < 4; i++) {
      container[at + i] = static_cast<uint8_t>(left >> (8 * i));
      container[at + 4 + i] = static_cast<uint8_t>(right >> (8 * i));
    }
  }
  return container;
}

// The container packing writes for picture.
inline Bytes Packed(const Bytes& picture) {
  Bytes container((picture.size() + 8) / 8 * 8, 0);
  std::copy(picture.begin(), picture.end(), container.begin());
  EncipherBlocks(container.data(), container.size() / 8);
  return container;
}

inline Bytes SmallJpeg(int width, int height, int components = 3) {
  JpegSpec shape;
  shape.width = width;
  shape.height = height;
  shape.components = components;
  return MakeJpeg(shape);
}
