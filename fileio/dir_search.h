// Wildcard directory search over POSIX readdir and fnmatch.
//
// FindFirstFile opens the directory part of pattern (the current directory when
// there is none) and delivers the first entry whose name matches the last
// component; FindNextFile the next one. '*' and '?' are the only wildcards ('['
// and '\' match themselves), matching is case-sensitive, and a leading '.' is
// not special: "*" matches ".hidden", "." and "..". Entries come in the directory's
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
