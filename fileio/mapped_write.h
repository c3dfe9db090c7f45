// Large writes at the end of a regular file, from several threads at once.
//
// write() into one file runs one call at a time on common file systems (ext4
// holds the file's lock while it clears and fills each new page-cache page), so
// a large piece goes in at one thread's speed however many CPUs wait. Here the
// file's new end is allocated first (fallocate: no space, no quota or a size
// limit makes it fail here, not later), then mapped window by window and filled
// by several threads, each copying its share.
//
// WriteMapped returns false having changed nothing (file length, stream position
// and content as before) when that way is not open: a piece below the size that
// pays for the threads, one CPU, a stream that cannot be flushed or is not at the
// end of a regular file, a file system without fallocate, no space, a mapping
// refused. The caller then writes as it would have. On true every byte is in
// the file's pages and the stream stands after them.
#pragma once

#include <cstdint>
#include <cstdio>

// rows rows of rowBytes bytes each, the first at first, pitch bytes apart; the
// bytes to write are the rows back to back.
struct RowsToWrite {
  const uint8_t* first;
  int64_t pitch;
  int64_t rowBytes;
  int64_t rows;
};

inline constexpr int64_t kMappedWriteFrom = int64_t{8} << 20;

bool WriteMapped(FILE* stream, const RowsToWrite& rows);
