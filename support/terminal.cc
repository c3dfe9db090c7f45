#include "support/terminal.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "support/terminal_text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawEvery = std::chrono::milliseconds(500);
constexpr size_t kStdoutBuffer = size_t{1} << 16;  // far more than one tile's lines

// Kept on the heap and never freed: the redrawing thread is detached and may
// still wait on them while the process ends.
struct Terminal {
  std::mutex lock;
  std::condition_variable wake;
  bool enabled = false;    // standard error is a terminal, the run has begun
  bool ended = false;      // ProgressEnd or exit: nothing more is drawn
  bool shown = false;      // the line is on the screen now
  bool held = false;       // standard output is being flushed: do not draw
  bool redrawing = false;  // the redrawing thread runs
  bool stdoutTerminal = false;
  int percent = -1;
  int64_t done = 0;
  int64_t total = 0;
  Clock::time_point begun;
  Clock::time_point tilesBegun;
};

Terminal& State() {
  static Terminal* terminal = new Terminal;
  return *terminal;
}

std::atomic<bool> progressOn{false};  // the cheap test before taking the lock
std::atomic<bool> outputLineOpen{false};
std::atomic<bool> lineOnScreen{false};    // Terminal::shown, for a signal handler
std::atomic<bool> endingBySignal{false};  // nothing more is drawn

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t wrote = write(STDERR_FILENO, text, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text += wrote;
    length -= static_cast<size_t>(wrote);
  }
}

int TerminalColumns() {
  winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Erases the drawn line. Called with the lock held.
void Erase(Terminal& t) {
  if (!t.shown) return;
  WriteAll("\r\033[K", 4);
  t.shown = false;
  lineOnScreen.store(false);
}

// Draws the line for the current state. Called with the lock held.
void Draw(Terminal& t) {
  if (!t.enabled || t.ended || t.held || endingBySignal.load()) return;
  if (t.percent < 0 && t.total == 0) return;
  const Clock::time_point now = Clock::now();
  ProgressState state;
  state.percent = t.percent;
  state.done = t.done;
  state.total = t.total;
  state.elapsedSeconds = Seconds(now - t.begun);
  state.tileElapsedSeconds = Seconds(now - t.tilesBegun);
  char text[160];
  FormatProgress(state, text, sizeof text);
  // Never as wide as the terminal: a line that wraps could not be redrawn in place.
  size_t length = strlen(text);
  const int room = TerminalColumns() - 1;
  if (room > 0 && length > static_cast<size_t>(room)) length = static_cast<size_t>(room);
  char line[176];
  const int framed = snprintf(line, sizeof line, "\r%.*s\033[K", static_cast<int>(length), text);
  if (framed > 0) WriteAll(line, static_cast<size_t>(framed));
  t.shown = true;
  lineOnScreen.store(true);
}

void RedrawLoop() {
  Terminal& t = State();
  std::unique_lock<std::mutex> hold(t.lock);
  while (!t.ended) {
    t.wake.wait_for(hold, kRedrawEvery);
    Draw(t);
  }
  t.redrawing = false;
}

// Starts the redrawing thread on the first state to show. Lock held.
void StartRedrawing(Terminal& t) {
  if (t.redrawing || t.ended) return;
  try {
    std::thread(RedrawLoop).detach();
    t.redrawing = true;
  } catch (const std::system_error&) {
    // No thread: the line is redrawn only when the state changes.
  }
}

void EndAtExit() {
  ProgressEnd();
}

// Flushes standard output with the line out of the way, and marks it held
// meanwhile so that no other thread draws into the flushed text. A thread that
// cannot have standard output at once (another holds it for its own lines)
// leaves the flush to the next occasion rather than wait.
void FlushOutput(bool redraw) {
  Terminal& t = State();
  {
    std::lock_guard<std::mutex> hold(t.lock);
    Erase(t);
    t.held = true;
  }
  if (ftrylockfile(stdout) == 0) {
    fflush(stdout);
    funlockfile(stdout);
  }
  std::lock_guard<std::mutex> hold(t.lock);
  t.held = false;
  if (redraw) Draw(t);
}

// Whether standard output and standard error reach the same file or terminal.
bool SameTarget() {
  struct stat out, err;
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// The message, its prefix and one line end, cut to the buffer.
// The message with its prefix and one line end. On a terminal the names in it
// have their control characters escaped, as on standard output.
std::string Compose(const char* prefix, const char* format, va_list args) {
  char text[1024];
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = 0;
  std::string line = prefix;
  line += isatty(STDERR_FILENO) ? EscapeControlCharacters(text) : std::string(text);
  return line + "\n";
}

// Warnings that came while standard output had an unfinished line, written once
// the line is complete (or before an explanation, when the run ends there).
std::string* pendingWarnings = new std::string;

// Writes text (possibly several lines) after flushing standard output; with an
// unfinished output line on the same target, on a line of its own.
void Emit(const std::string& text) {
  FlushOutput(false);
  Terminal& t = State();
  std::lock_guard<std::mutex> hold(t.lock);
  Erase(t);
  if (outputLineOpen.load() && SameTarget()) WriteAll("\n", 1);
  WriteAll(text.data(), text.size());
  Draw(t);
}

void Say(bool warning, const char* format, va_list args) {
#ifdef PICTILER_FUZZING
  // Millions of runs in one process: their explanations would only bury the
  // fuzzer's own report.
  (void)warning;
  (void)format;
  (void)args;
  return;
#endif
  const int saved = errno;
  const std::string text = Compose(warning ? "pictiler: warning: " : "pictiler: ", format, args);
  std::string lines;
  {
    Terminal& t = State();
    std::lock_guard<std::mutex> hold(t.lock);
    if (warning && outputLineOpen.load()) {
      pendingWarnings->append(text);
      errno = saved;
      return;
    }
    lines.swap(*pendingWarnings);
  }
  lines += text;
  Emit(lines);
  errno = saved;
}

// PrepareExplanation's text, whole with its line end, or empty.
char prepared[1024];
std::atomic<bool> preparedReady{false};

}  // namespace

void PrepareExplanation(const char* format, ...) {
#ifndef PICTILER_FUZZING
  va_list args;
  va_start(args, format);
  const std::string text = Compose("pictiler: ", format, args);
  va_end(args);
  preparedReady.store(false);
  snprintf(prepared, sizeof prepared, "%s", text.c_str());
  preparedReady.store(true);
#else
  (void)format;
#endif
}

void ExplainPrepared() {
  ExplainPreparedThen(nullptr);
}

void ExplainPreparedThen(const char* line) {
  if (!preparedReady.load()) return;
  ProgressEraseInSignalHandler();
  WriteAll(prepared, strlen(prepared));
  if (line) WriteAll(line, strlen(line));
}

void Explain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say(false, format, args);
  va_end(args);
}

void Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say(true, format, args);
  va_end(args);
}

void MarkOutputLineOpen(bool open) {
  std::string lines;
  {
    Terminal& t = State();
    std::lock_guard<std::mutex> hold(t.lock);
    outputLineOpen.store(open);
    if (!open) lines.swap(*pendingWarnings);
  }
  if (!lines.empty()) Emit(lines);
}

void ProgressBegin() {
  Terminal& t = State();
  std::lock_guard<std::mutex> hold(t.lock);
  if (t.enabled || t.ended) return;
  if (!isatty(STDERR_FILENO)) return;
  const char* term = getenv("TERM");
  if (term && strcmp(term, "dumb") == 0) return;
  t.enabled = true;
  t.begun = Clock::now();
  t.tilesBegun = t.begun;
  t.stdoutTerminal = isatty(STDOUT_FILENO) != 0;
  // Lines reach the screen when the progress line is out of their way, not at
  // each line end (see the header).
  if (t.stdoutTerminal) setvbuf(stdout, nullptr, _IOFBF, kStdoutBuffer);
  atexit(EndAtExit);
  progressOn.store(true);
}

void ProgressShowOutput() {
  if (!progressOn.load()) return;
  FlushOutput(true);
}

void ProgressDecoding(int percent) {
  if (!progressOn.load()) return;
  Terminal& t = State();
  std::lock_guard<std::mutex> hold(t.lock);
  if (percent == t.percent) return;
  t.percent = percent;
  StartRedrawing(t);
  Draw(t);
}

void ProgressTiles(int64_t total) {
  if (!progressOn.load()) return;
  Terminal& t = State();
  {
    std::lock_guard<std::mutex> hold(t.lock);
    t.total = total > 0 ? total : 0;
    t.done = 0;
    t.tilesBegun = Clock::now();
    StartRedrawing(t);
  }
  FlushOutput(true);
}

void ProgressTileDone() {
  if (!progressOn.load()) return;
  Terminal& t = State();
  bool flush = false;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    t.done++;
    flush = t.stdoutTerminal;
    if (!flush) Draw(t);
  }
  if (flush) FlushOutput(true);
}

void ProgressEnd() {
  if (!progressOn.load()) return;
  Terminal& t = State();
  std::lock_guard<std::mutex> hold(t.lock);
  Erase(t);
  t.ended = true;
  progressOn.store(false);
  t.wake.notify_all();
}

void ProgressEraseInSignalHandler() {
  endingBySignal.store(true);
  if (!lineOnScreen.exchange(false)) return;
  const ssize_t ignored = write(STDERR_FILENO, "\r\033[K", 4);
  (void)ignored;
}

void FormatProgress(const ProgressState& state, char* text, int capacity) {
  if (capacity <= 0) return;
  text[0] = 0;
  const auto clock = [](double seconds, char* out, size_t size) {
    const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
    if (s >= 3600) {
      snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
      snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
    }
  };
  char elapsed[32], left[32];
  clock(state.elapsedSeconds, elapsed, sizeof elapsed);
  int at = 0;
  const auto add = [&](const char* format, auto... values) {
    if (at >= capacity) return;
    const int n = snprintf(text + at, static_cast<size_t>(capacity - at), format, values...);
    if (n > 0) at += n;
  };
  if (state.percent >= 0) add("decoding %d%%  ", state.percent);
  if (state.total > 0) {
    add("tiles %lld of %lld  ", static_cast<long long>(state.done),
        static_cast<long long>(state.total));
  }
  add("%s elapsed", elapsed);
  if (state.total > 0 && state.done > 0 && state.done < state.total) {
    clock(state.tileElapsedSeconds / static_cast<double>(state.done) *
              static_cast<double>(state.total - state.done),
          left, sizeof left);
    add("  %s left", left);
  }
}
