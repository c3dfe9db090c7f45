/*
 * Runs a program attached to a pseudo-terminal and works out what its output would look like on
 * the screen. RunOnTerminal gives the child the terminal and a pipe, collects both in one poll
 * loop and then reaps the child. ScreenText is a separate step without side effects: applied to
 * the collected terminal bytes, it gives the final picture in place of the successive redraws.
 */
#include "common/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

TerminalRunResult RunOnTerminal(const std::vector<std::string>& argv,
                                const TerminalRunOptions& options) {
  int master = -1, slave = -1;
  winsize size = {};
  size.ws_row = 40;
  size.ws_col = static_cast<unsigned short>(options.columns);
  // No terminal settings are passed, so the defaults apply and a written "\n" arrives at the
  // master as "\r\n", the form ScreenText takes as a line end.
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty failed");
  int outPipe[2];
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // TIOCSCTTY works only for a session leader without a controlling terminal, which setsid makes
    // of the child.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(options.stdoutOnTerminal ? slave : outPipe[1], 1);
    dup2(slave, 2);
    for (int fd : {master, slave, outPipe[0], outPipe[1], devnull}) close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Set before the extra entries, so that a TERM among them wins.
    setenv("TERM", "xterm", 1);
    for (const std::string& e : options.env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent's copy of the slave would keep the terminal in use, and the master would never
  // report that the child is gone.
  close(slave);
  // When standard output is on the terminal, the pipe has no writer left once the child closes its
  // copies. It then ends at once with result.out empty, and the loop goes on with the master
  // alone.
  close(outPipe[1]);

  TerminalRunResult result;
  pollfd fds[2] = {{master, POLLIN, 0}, {outPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.terminal, &result.out};
  int open = 2;
  bool signalled = false;
  const double deadline = Now() + options.timeoutSeconds;
  char buf[65536];
  while (open > 0) {
    const int left = static_cast<int>((deadline - Now()) * 1000);
    if (left <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    const int n = poll(fds, 2, left);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
        // Searches all that has been collected, not just the latest read, so a text split over two
        // reads is still found.
        if (!signalled && !options.signalWhenSeen.empty() &&
            result.terminal.find(options.signalWhenSeen) != std::string::npos) {
          kill(pid, options.signalNumber);
          signalled = true;
        }
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        // The terminal reads EIO once no process holds it any more.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Keeps a cursor column within the last line. For "abc\rX\033[K" the cursor returns to 0, X
// replaces a and moves it to 1, and the erase cuts "Xbc" down to "X".
std::string ScreenText(const std::string& terminal) {
  std::vector<std::string> lines(1);
  size_t cursor = 0;
  for (size_t i = 0; i < terminal.size(); i++) {
    const char c = terminal[i];
    std::string& line = lines.back();
    // Tested before the lone "\r", which would otherwise take the first half of the pair. A "\n"
    // with no "\r" before it is stored like an ordinary character.
    if (c == '\r' && i + 1 < terminal.size() && terminal[i + 1] == '\n') {
      lines.emplace_back();
      cursor = 0;
      i++;
    } else if (c == '\r') {
      cursor = 0;
    } else if (terminal.compare(i, 3, "\033[K") == 0) {
      // The cursor never lies beyond the end of the line, so this only shortens it. The loop's own
      // i++ passes the third byte of the sequence.
      line.resize(cursor);
      i += 2;
    } else {
      if (cursor < line.size()) {
        line[cursor] = c;
      } else {
        line.resize(cursor, ' ');
        line += c;
      }
      cursor++;
    }
  }
  std::string screen;
  for (size_t i = 0; i < lines.size(); i++) {
    screen += lines[i];
    // Line breaks go between lines only: "ab\r\n" makes the lines "ab" and "", hence "ab\n".
    if (i + 1 < lines.size()) screen += '\n';
  }
  return screen;
}
