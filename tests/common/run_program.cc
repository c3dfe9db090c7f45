/*
 * Starts a child with redirected standard streams, applies the requested limits between fork and
 * exec, and gathers its output until both streams end or time runs out. The parent writes standard
 * input first, then polls both outputs together so that neither can fill up and stall the child;
 * the optional signal is sent from that same loop. The child is reaped last, through WaitForChild.
 * Setup errors in the parent throw, while those the child checks for end it with code 126, or 127
 * when exec fails.
 */
#include "common/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

const char* const kBanner =
    "\n"
    "############################################\n"
    "#\n"
    "# pictiler\n"
    "#\n"
    "# Version 1.0.3.0\n"
    "#\n"
    "############################################\n";

namespace {

// Seconds on the monotonic clock, so setting the system time cannot shorten or stretch a timeout.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe)) throw std::runtime_error("pipe failed");
  if (options.stdoutTerminal) {
    // Raw: the terminal passes the bytes as written (no CR before LF).
    close(outPipe[0]);
    close(outPipe[1]);
    termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    // The terminal takes the pipe's two places: [0] is the master the parent reads, [1] the slave
    // the child writes. The code below therefore treats both kinds alike.
    if (openpty(&outPipe[0], &outPipe[1], nullptr, &raw, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
  }
  const double started = Now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    if (!options.stdoutFile.empty()) {
      const int fd = open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
    } else if (options.stdoutUnread) {
      int unread[2];
      if (pipe(unread) != 0) _exit(126);
      close(unread[0]);
      dup2(unread[1], 1);
      close(unread[1]);
      // An ignored signal stays ignored across exec, so the default action is restored in case the
      // parent ignores SIGPIPE.
      signal(SIGPIPE, SIG_DFL);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(errPipe[1], 2);
    // The originals must go once they are duplicated. A write end of inPipe left open here would
    // keep the program from ever seeing the end of its own input.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
    // Has to follow the dup2 calls above, which would open descriptor 1 again.
    if (options.stdoutClosed) close(1);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.addressSpaceLimit > 0) {
      rlimit lim{(rlim_t)options.addressSpaceLimit, (rlim_t)options.addressSpaceLimit};
      setrlimit(RLIMIT_AS, &lim);
    }
    if (options.fileSizeLimit > 0) {
      rlimit lim{(rlim_t)options.fileSizeLimit, (rlim_t)options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (options.oneCpu) {
      cpu_set_t allowed, one;
      CPU_ZERO(&one);
      if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(126);
      // Counts down, so with CPUs 0 to 3 allowed it picks 3.
      for (int cpu = CPU_SETSIZE - 1; cpu >= 0; cpu--) {
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &one);
          break;
        }
      }
      if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
    }
    // putenv keeps the pointer it is given, so each entry gets its own copy; exec then discards
    // the whole memory image.
    for (const std::string& e : options.env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers inherited
    // from the parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
  // The parent drops its own write ends; with them open, the reads below would never report the
  // end of a stream.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  RunResult result;
  // Feed standard input (small texts only), then close it.
  if (!options.stdinText.empty()) {
    ssize_t ignored = write(inPipe[1], options.stdinText.data(), options.stdinText.size());
    (void)ignored;
  }
  close(inPipe[1]);

  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  const double deadline = Now() + options.timeoutSeconds;
  char buf[65536];
  bool signalPending = options.signalNumber != 0;
  while (open > 0) {
    int left = static_cast<int>((deadline - Now()) * 1000);
    if (left <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    if (signalPending) {
      struct stat info;
      // Microseconds still to go, counted from just before the fork. With a delay of 5000 and 3500
      // elapsed, wait is 1500, so poll returns at once and the loop spins until the moment comes.
      const double wait =
          static_cast<double>(options.signalAfterMicroseconds) - (Now() - started) * 1e6;
      const bool due = options.signalWhenExists.empty()
                           ? wait <= 0
                           : lstat(options.signalWhenExists.c_str(), &info) == 0;
      if (due) {
        kill(pid, options.signalNumber);
        result.signalSent = true;
        signalPending = false;
      } else {
        // Close to the moment, look again at once; else within a millisecond.
        left = options.signalWhenExists.empty() && wait < 2000 ? 0 : 1;
      }
    }
    int n = poll(fds, 2, left);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // POLLHUP can arrive while data is still unread, so a hangup alone does not end the stream;
      // only a read that returns nothing or fails does.
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other stream can be waited for
        // alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // On timeout the loop has only sent SIGKILL; the child still has to be reaped here, which then
  // normally reports that signal.
  WaitForChild(pid, &result.exitCode, &result.signal);
  return result;
}

void WaitForChild(pid_t pid, int* exitCode, int* signal) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    *exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    *signal = WTERMSIG(status);
  }
}

RunResult RunPictiler(const std::string& dir, const std::vector<std::string>& args,
                      RunOptions options) {
  std::vector<std::string> argv{PICTILER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  options.cwd = dir;
  return RunProgram(argv, options);
}
