// File and directory helpers: every touch of the file system goes through here.
//
// None of these prints or logs. Failures are return values: a null stream, -1 for
// a length or count that is not available, 0 for a whole-file write that did not
// complete. An empty name never reaches the platform. Sizes are 64-bit.
// All but ListFiles may be called from several threads at once.
// A name that opens but is not a regular file (a directory) has no length:
// FileLength and ReadWholeFile give -1 for it.
// After a failure errno tells why: the system's reason, EISDIR for a directory,
// ENODEV for another file that is not regular (a pipe, a device), ENOENT for an
// empty name.
//
// Files are opened for writing as support/output_guard.h tells: never blocking
// (a named pipe without a reader fails the open), never creating a file through
// a dangling link, writing through a link to an existing file. A regular file
// being written (between OpenFileByMode and CloseFile, or inside WriteWholeFile)
// is removed if SIGINT, SIGTERM or SIGHUP ends the run, or exit() ends it.
#pragma once

#include <cstdint>
#include <cstdio>

enum FileModeCode : int32_t {
  ReadBinary = 30,   // "rb"
  WriteBinary = 31,  // "wb"
  WriteText = 32,    // "wt"
};

// Null for an empty name, an invalid code (no file is touched) or a refused open.
// WriteBinary and WriteText create the file or empty an existing one.
FILE* OpenFileByMode(const char* name, int32_t code);
// Closes (flushing) a stream. Returns 1 when the close and its flush succeeded or
// the stream is null, 0 when buffered data could not be written.
int CloseFile(FILE* stream);
// As CloseFile, for a file written once that nothing reads again soon: once it
// is closed whole, its writeback starts and its pages in memory are given up
// when they are on the disk, on a thread of this module's own, so that later
// files take that memory back warm. The caller never waits for the disk. Those
// steps are only hints: the result and the file's bytes are CloseFile's
// whatever becomes of them.
int CloseFileReleasingCache(FILE* stream);
// Blocks until every file CloseFileReleasingCache took has been given up.
void WaitForReleasedCaches();
// One write of count bytes; the number written, or -1 for a null stream. A large
// piece at the end of a regular file goes in from several threads at once (see
// fileio/mapped_write.h): the same bytes, the same result, the stream after them.
int64_t WriteToFile(FILE* stream, const void* data, int64_t count);
// Writes rows rows of rowBytes bytes, the first at first and each pitch bytes
// after the one before, back to back, as WriteToFile writes one piece of them
// all: the number of bytes written, or -1 for a null stream.
int64_t WriteRowsToFile(FILE* stream, const uint8_t* first, int64_t pitch, int64_t rowBytes,
                        int64_t rows);
// Reads the file into buffer, at most capacity bytes; the number read or -1.
// A count short of the file's length comes with errno 0 when the file ended
// early (it shrank) and the read error's reason otherwise.
int64_t ReadWholeFile(const char* name, void* buffer, int64_t capacity);
// Writes count bytes as the file name: 1 if all were written and the file closed
// cleanly, else 0. Where name is a regular file or nothing yet, the bytes go to
// a temporary file in the same folder (".pictiler-" and a unique suffix),
// flushed to the disk and renamed over name: readers see the old file or the
// new one whole, and a failure leaves the old one as it was. Where name is
// anything else (a link, a device, a folder, a pipe) it is written in place,
// and so is a regular file in a folder that takes no new entry. No short
// regular file is left behind, nor any temporary. A regular file the caller may
// not write (read-only to it) is refused and left as it was.
int WriteWholeFile(const char* name, const void* data, int64_t count);
// Length in bytes of a regular file, or -1.
int64_t FileLength(const char* name);

// Lists the entries matching pattern (directory part, then '*' and '?' in the
// last component, case-sensitive). Returns the NameList: NUL-terminated names
// back to back, ended by an empty name, zero bytes after it up to the end of
// the buffer (at least 40000 bytes). keepExtensions 0 cuts each name at its
// first '.'; a name left empty by the cut (".hidden") is not listed, since it
// would end the list. sorted non-zero: ascending strcmp order; zero: the
// reverse of the directory's order. Every matching entry is listed, directories
// too. The buffer belongs to the listing; the next call replaces it and may
// move it. Not reentrant.
const char* ListFiles(const char* pattern, int keepExtensions, int sorted);
