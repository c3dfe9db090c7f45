// What the person at the terminal reads on standard error: why a run failed,
// warnings about results that would silently be of no use, and a progress line.
// Standard output is never written here, only flushed, so its bytes stay as the
// rest of the program prints them.
//
// Messages are one line each: "pictiler: " and the text, warnings "pictiler:
// warning: " and the text. Before a message is written, the progress line is
// erased and what standard output holds so far is flushed, so that the two
// streams interleave in order on a terminal or in one file. When standard
// output has an unfinished line (MarkOutputLineOpen) and goes to the same file
// or terminal as standard error, the message starts on a line of its own.
//
// The progress line is drawn only when standard error is a terminal (and TERM
// is not "dumb"); otherwise every Progress call does nothing and nothing else
// changes. While it is drawn, it stands on the line below the last complete
// line of standard output and is rewritten in place: "decoding N%" from the
// decoder's own progress, then "tiles D of T" with the elapsed and remaining
// time, redrawn every half second. If standard output is a terminal as well,
// ProgressBegin makes it fully buffered and it is flushed, with the progress
// line out of the way, before decoding, after every finished tile, before each
// message and at the end: the same bytes reach the screen, a tile at a time.
// ProgressEnd, and the process ending in any way but a signal, erase the line.
//
// Every function may be called from any thread. The fuzz build prints nothing.
#pragma once

#include <cstdint>

void Explain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An explanation composed now and written later by ExplainPrepared, which
// allocates nothing and takes no lock: for an end where memory has run out.
// A later PrepareExplanation replaces the text.
void PrepareExplanation(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ExplainPrepared();
// ExplainPrepared, then line as it is (whole, with its line end; the caller has
// made it fit for standard error), when not null.
void ExplainPreparedThen(const char* line);

// Tells whether standard output's last text so far ends without a line end.
void MarkOutputLineOpen(bool open);

// Once, before anything is printed, in a run that may take long (tiling).
void ProgressBegin();
// Flushes standard output with the progress line out of the way.
void ProgressShowOutput();
// Decoding has reached percent (0 to 100); a repeated value costs nothing.
void ProgressDecoding(int percent);
// The tile phase starts with total tiles to do.
void ProgressTiles(int64_t total);
// One more tile is done, its lines printed; flushes them as ProgressShowOutput.
void ProgressTileDone();
// Erases the line and stops redrawing it; later Progress calls do nothing.
void ProgressEnd();
// Erases the line if it is on the screen, with nothing but write(2): for a
// handler of a signal that ends the process.
void ProgressEraseInSignalHandler();

// The progress text for the given state, as drawn (without escape sequences);
// percent below 0 means decoding is over or has not begun, total 0 that the
// tile phase has not begun. For tests.
struct ProgressState {
  int percent;
  int64_t done;
  int64_t total;
  double elapsedSeconds;      // since the run began
  double tileElapsedSeconds;  // since the tile phase began
};
void FormatProgress(const ProgressState& state, char* text, int capacity);
