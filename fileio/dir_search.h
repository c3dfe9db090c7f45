// Wildcard directory search over POSIX readdir and fnmatch.
//
// FindFirstFile opens the directory part of pattern (the current directory when
// there is none) and delivers the first entry whose name matches the last
// component ('*' and '?', case-sensitive, a leading '.' not special beyond what
// the pattern says); FindNextFile the next one. Entries come in the directory's
// own order and are not filtered by type. FindData::name is the bare entry name,
// valid until the next call on the same search.
#pragma once

struct DirSearch;

struct FindData {
  const char* name;
};

// Null when the directory cannot be opened or nothing matches.
DirSearch* FindFirstFile(const char* pattern, FindData* found);
// False when there are no more entries.
bool FindNextFile(DirSearch* search, FindData* found);
void FindClose(DirSearch* search);
