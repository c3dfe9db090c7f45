// Output files: opened so that a run can neither hang on them nor write where it
// should not, and removed when the run is cut short while they are being written.
//
// OpenOutputFile opens name for writing without blocking: a named pipe that no
// one reads, or a device that is not ready, fails the open instead of holding
// the program. A name that is a dangling symbolic link is refused rather than
// creating the file the link points to; a link to an existing file is written
// through. A new file gets mode 0666 less the umask. The descriptor that comes
// back is blocking again and closed on exec.
//
// A guarded file is one whose name is itself a regular file (not a link, a
// device or a pipe). Until it is released it is removed by name when
//   - SIGINT, SIGTERM or SIGHUP arrives: the process then ends by that signal,
//     with its default action (a signal ignored when the first file was guarded
//     stays ignored);
//   - the process ends through exit() (a fatal error): each removed file is
//     named on standard error, "removed unfinished file NAME\n" (control
//     characters escaped when standard error is a terminal).
// The first guard installs the handlers. Up to 64 files (names below 4096
// bytes) are guarded at a time; any other file is written unguarded. Safe to
// call from several threads.
#pragma once

struct OutputFile {
  int fd;     // -1: not opened (errno tells why)
  int guard;  // -1: not guarded
};

enum class OutputOpen {
  Truncate,   // an existing file is emptied
  Append,     // written at its end
  Exclusive,  // created here; fails when the name exists in any form
};

// With guard false the file is never guarded (a log that must survive).
OutputFile OpenOutputFile(const char* name, OutputOpen how, bool guard);

// The file is whole, or the caller has dealt with it: it is no longer removed.
// A file renamed away while guarded is harmless until released (removing its
// old name fails). -1 is ignored.
void ReleaseOutputFile(int guard);
