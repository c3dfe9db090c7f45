// A file mapped read-only into memory, so that levels of a file of gigabytes are
// read in place, page by page, and never copied whole.
#pragma once

#include <cstdint>
#include <string>

struct MappedFile {
  const uint8_t* data;  // null for an empty file
  int64_t size;
};

// Maps path. On failure returns false and sets *error to a short reason
// ("cannot open: No such file or directory", "not a regular file").
bool MapFile(const std::string& path, MappedFile* file, std::string* error);
void UnmapFile(MappedFile* file);
