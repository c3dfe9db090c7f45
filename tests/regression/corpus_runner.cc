#include "regression/corpus_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// Sanitizer reports must end the child by a signal: the program's own exit code
// 1 would otherwise hide them.
extern "C" const char* __asan_default_options() {
  return "abort_on_error=1:detect_leaks=0";
}
extern "C" const char* __ubsan_default_options() {
  return "abort_on_error=1:halt_on_error=1:print_stacktrace=1";
}

namespace {

constexpr unsigned kChildSeconds = 120;
// What the program may end with: success, a fatal decoding or memory error, a
// missing container, unwritten files, a grid that cannot be cut.
constexpr int kDefinedExitCodes[] = {0, 1, 14, 15, 16};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<CorpusInput> CorpusInputs(const std::vector<std::string>& targets) {
  std::vector<CorpusInput> inputs;
  for (const std::string& target : targets) {
    const std::string folder =
        std::string(PICTILER_SOURCE_DIR) + "/tests/regression/corpus/" + target;
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) inputs.push_back({target, path});
  }
  return inputs;
}

std::string CorpusInputName(const ::testing::TestParamInfo<CorpusInput>& info) {
  std::string name =
      info.param.target + "_" + std::filesystem::path(info.param.path).filename().string();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

void ExpectEntryEndsCleanly(FuzzEntry entry, const std::string& path) {
  const std::vector<uint8_t> input = ReadAll(path);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(kChildSeconds);
    // A copy of exactly the input's size, so that reading past it is caught.
    auto* data = static_cast<uint8_t*>(malloc(input.size() ? input.size() : 1));
    if (!input.empty()) memcpy(data, input.data(), input.size());
    entry(data, input.size());
    free(data);
    exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << path << ": ended by signal " << WTERMSIG(status) << " ("
                  << strsignal(WTERMSIG(status)) << ")"
                  << (WTERMSIG(status) == SIGALRM ? ", over the time limit" : "");
    return;
  }
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  EXPECT_NE(std::find(std::begin(kDefinedExitCodes), std::end(kDefinedExitCodes), code),
            std::end(kDefinedExitCodes))
      << path << ": exit code " << code;
}
