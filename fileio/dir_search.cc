#include "fileio/dir_search.h"

#include <dirent.h>
#include <fnmatch.h>

#include <string>

struct DirSearch {
  DIR* dir;
  std::string pattern;  // the last component, escaped for fnmatch
  std::string name;     // the entry last delivered
};

namespace {

// Only '*' and '?' are wildcards: '[' and '\' are escaped so that fnmatch takes
// them literally. No FNM_PERIOD, so '*' also matches a leading '.'.
std::string WildcardPattern(const std::string& component) {
  std::string escaped;
  for (char c : component) {
    if (c == '[' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool Advance(DirSearch* search, FindData* found) {
  while (dirent* entry = readdir(search->dir)) {
    if (fnmatch(search->pattern.c_str(), entry->d_name, 0) == 0) {
      search->name = entry->d_name;
      found->name = search->name.c_str();
      return true;
    }
  }
  return false;
}

}  // namespace

DirSearch* FindFirstFile(const char* pattern, FindData* found) {
  const std::string full = pattern ? pattern : "";
  const size_t slash = full.rfind('/');
  std::string directory = ".";
  std::string component = full;
  if (slash != std::string::npos) {
    directory = slash == 0 ? "/" : full.substr(0, slash);
    component = full.substr(slash + 1);
  }
  DIR* dir = opendir(directory.c_str());
  if (!dir) return nullptr;
  auto* search = new DirSearch{dir, WildcardPattern(component), {}};
  if (!Advance(search, found)) {
    FindClose(search);
    return nullptr;
  }
  return search;
}

bool FindNextFile(DirSearch* search, FindData* found) {
  return search && Advance(search, found);
}

void FindClose(DirSearch* search) {
  if (!search) return;
  closedir(search->dir);
  delete search;
}
