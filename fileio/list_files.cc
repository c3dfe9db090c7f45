#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/dir_search.h"
#include "fileio/fileio.h"

namespace {

// Never shrinks, so that everything after the list, up to its end, is zero.
constexpr size_t kMinimumListSize = 40000;
std::vector<char> nameList;

}  // namespace

const char* ListFiles(const char* pattern, int keepExtensions, int sorted) {
  std::vector<std::string> names;
  FindData found;
  if (DirSearch* search = FindFirstFile(pattern, &found)) {
    do {
      std::string name = found.name;
      if (!keepExtensions)
        name.resize(name.find('.') == std::string::npos ? name.size() : name.find('.'));
      // An empty name would end the list early and hide every name behind it.
      if (!name.empty()) names.push_back(std::move(name));
    } while (FindNextFile(search, &found));
    FindClose(search);
  }

  if (sorted) {
    // Ascending strcmp order (unsigned bytes); equal names are indistinguishable,
    // so any sort gives the same list.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return strcmp(a.c_str(), b.c_str()) < 0;
    });
  } else {
    std::reverse(names.begin(), names.end());
  }

  size_t needed = 1;
  for (const std::string& name : names) needed += name.size() + 1;
  nameList.resize(std::max({nameList.size(), needed, kMinimumListSize}));
  std::fill(nameList.begin(), nameList.end(), 0);
  char* out = nameList.data();
  for (const std::string& name : names) {
    memcpy(out, name.c_str(), name.size() + 1);
    out += name.size() + 1;
  }
  return nameList.data();
}
