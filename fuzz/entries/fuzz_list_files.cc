// ListFiles over a folder of arbitrary names, checked against a plain reading of
// the folder: the same names (cut at their first '.' unless extensions are
// kept, empty cuts left out), each matching the pattern, in order when sorted,
// and the list ended by an empty name with only zeros after it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "fuzz/entries/fuzz_entries.h"
#include "fuzz/entries/fuzz_support.h"

namespace {

constexpr size_t kLeadBytes = 3;
constexpr size_t kMostEntries = 256;
constexpr size_t kLongestName = 255;
constexpr size_t kGeneratedNameLength = 200;
constexpr size_t kListBufferSize = 40000;

// '*' any run of bytes, '?' one byte, everything else itself. On a mismatch
// only the latest '*' needs to take one more byte: an earlier star could only
// reach positions the latest one reaches too.
bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != 0 && (*pattern == '?' || *pattern == *name)) {
      pattern++;
      name++;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  return *pattern == 0;
}

std::string ListedForm(const std::string& name, bool keepExtensions) {
  return keepExtensions ? name : name.substr(0, name.find('.'));
}

std::string Describe(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "[" + name + "]";
  return text;
}

// The names of the list, checking that it ends inside the buffer with zeros after it.
std::vector<std::string> ReadNameList(const char* list) {
  std::vector<std::string> names;
  size_t at = 0;
  while (list[at] != 0) {
    const size_t length = strnlen(list + at, kLongestName + 1);
    FUZZ_CHECK(length <= kLongestName, "a listed name longer than any entry");
    names.emplace_back(list + at, length);
    at += length + 1;
  }
  for (size_t i = at; i < kListBufferSize; ++i)
    FUZZ_CHECK(list[i] == 0, "non-zero byte after the end of the list at " + std::to_string(i));
  return names;
}

}  // namespace

int FuzzListFilesOne(const uint8_t* data, size_t size) {
  if (size < kLeadBytes) return 0;
  const uint8_t flags = data[0];
  const bool keepExtensions = flags & 1;
  const bool sorted = flags & 2;
  const bool inSubfolder = flags & 4;
  const bool someFolders = flags & 8;
  const size_t generated = data[1];
  const size_t patternLength = std::min<size_t>(data[2], size - kLeadBytes);
  std::string pattern(reinterpret_cast<const char*>(data + kLeadBytes), patternLength);
  pattern = pattern.substr(0, pattern.find('\0'));
  std::replace(pattern.begin(), pattern.end(), '/', '?');

  std::vector<std::string> names;
  for (size_t i = 0; i < generated; ++i) {
    char prefix[8];
    snprintf(prefix, sizeof prefix, "g%03zu", i);
    names.push_back(prefix + std::string(kGeneratedNameLength - strlen(prefix), 'n'));
  }
  const char* cursor = reinterpret_cast<const char*>(data + kLeadBytes + patternLength);
  const char* end = reinterpret_cast<const char*>(data + size);
  while (cursor < end && names.size() < kMostEntries + generated) {
    const char* stop = std::find(cursor, end, '\0');
    std::string name(cursor, std::min<size_t>(stop - cursor, kLongestName));
    std::replace(name.begin(), name.end(), '/', '%');
    if (!name.empty() && name != "." && name != ".." &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
    cursor = stop + 1;
  }

  EnterCleanScratch();
  const std::string folder = inSubfolder ? "d" : ".";
  if (inSubfolder) FUZZ_CHECK(mkdir("d", 0755) == 0, "mkdir d");
  std::vector<std::string> present = {".", ".."};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = folder + "/" + names[i];
    bool made = false;
    if (someFolders && i % 2 == 1) {
      made = mkdir(path.c_str(), 0755) == 0;
    } else if (FILE* file = fopen(path.c_str(), "w")) {
      made = fclose(file) == 0;
    }
    FUZZ_CHECK(made, "cannot create " + path);
    present.push_back(names[i]);
  }

  std::vector<std::string> expected;
  for (const std::string& name : present) {
    if (!Matches(pattern.c_str(), name.c_str())) continue;
    const std::string listed = ListedForm(name, keepExtensions);
    if (!listed.empty()) expected.push_back(listed);
  }
  const std::string fullPattern = inSubfolder ? "d/" + pattern : pattern;
  std::vector<std::string> listed =
      ReadNameList(ListFiles(fullPattern.c_str(), keepExtensions, sorted));
  if (sorted) {
    FUZZ_CHECK(std::is_sorted(listed.begin(), listed.end(),
                              [](const std::string& a, const std::string& b) {
                                return strcmp(a.c_str(), b.c_str()) < 0;
                              }),
               Describe(listed));
  }
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  FUZZ_CHECK(listed == expected, "pattern [" + fullPattern + "] listed " + Describe(listed) +
                                     " expected " + Describe(expected));

  // A later call replaces the whole list, however long the earlier one was.
  FUZZ_CHECK(ReadNameList(ListFiles("d/no-such-folder/*", keepExtensions, sorted)).empty(),
             "an empty search left names in the list");
  return 0;
}
