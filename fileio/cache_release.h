// Page cache of finished files, given up once their bytes are on the disk.
//
// A file that is written once and not read again keeps its pages in memory,
// dirty, until the system writes them out, and every later file then takes
// pages of its own. Handed over here, a finished file's writeback starts and
// its clean pages are dropped once written, on a thread of this module's own,
// so that the memory goes back while it is still warm and the next files (or
// anything else) take it again. The writer never waits for the disk.
//
// Everything here is a hint: a step that fails or is not open (no thread, too
// many files waiting, a pipe or a device) is skipped, and no byte of any file
// changes.
#pragma once

// Takes fd, a descriptor of a file whose bytes are all written, and closes it
// once the file's pages are dropped (or right away when that cannot happen).
void ReleaseCacheOnceWritten(int fd);

// Blocks until every file handed over has been dropped and closed.
void WaitForCacheReleases();
