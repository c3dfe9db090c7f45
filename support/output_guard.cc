#include "support/output_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/terminal.h"
#include "support/terminal_text.h"

namespace {

constexpr int kGuardSlots = 64;
constexpr size_t kGuardNameSize = 4096;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot goes Free -> Filling -> Armed -> Free; whoever removes the file takes
// it from Armed to Removing, so the signal handler never reads a name that is
// being written and a released slot is never removed.
enum SlotState : int { Free, Filling, Armed, Removing };

struct GuardSlot {
  std::atomic<int> state{Free};
  char name[kGuardNameSize];
};

GuardSlot guardSlots[kGuardSlots];
std::atomic<bool> handlersInstalled{false};
pthread_mutex_t installLock = PTHREAD_MUTEX_INITIALIZER;

// Only unlink and atomics: this runs inside a signal handler.
void RemoveArmedFiles() {
  for (GuardSlot& slot : guardSlots) {
    int armed = Armed;
    if (slot.state.compare_exchange_strong(armed, Removing)) unlink(slot.name);
  }
}

void RemoveAndEndBySignal(int signalNumber) {
  const int savedErrno = errno;
  ProgressEraseInSignalHandler();
  RemoveArmedFiles();
  // SA_RESETHAND has restored the default action; the signal stays blocked
  // until the handler returns and then ends the process as it would have.
  raise(signalNumber);
  errno = savedErrno;
}

void RemoveAndReportAtExit() {
  ProgressEnd();  // its line would stand before the first name
  for (GuardSlot& slot : guardSlots) {
    int armed = Armed;
    if (!slot.state.compare_exchange_strong(armed, Removing)) continue;
    if (unlink(slot.name) == 0) {
      fprintf(stderr, "removed unfinished file %s\n", ShownOn(stderr, slot.name).c_str());
    }
  }
}

void InstallHandlers() {
  if (handlersInstalled.load(std::memory_order_acquire)) return;
  pthread_mutex_lock(&installLock);
  if (!handlersInstalled.load(std::memory_order_relaxed)) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemoveAndEndBySignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kEndingSignals) sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kEndingSignals) {
      struct sigaction previous;
      if (sigaction(signalNumber, nullptr, &previous) != 0) continue;
      // nohup and background jobs ignore some of these on purpose.
      if (previous.sa_handler == SIG_IGN) continue;
      sigaction(signalNumber, &action, nullptr);
    }
    atexit(RemoveAndReportAtExit);
    handlersInstalled.store(true, std::memory_order_release);
  }
  pthread_mutex_unlock(&installLock);
}

int Guard(const char* name) {
  const size_t length = strlen(name);
  if (length >= kGuardNameSize) return -1;
  InstallHandlers();
  for (int i = 0; i < kGuardSlots; i++) {
    int unused = Free;
    if (!guardSlots[i].state.compare_exchange_strong(unused, Filling)) continue;
    memcpy(guardSlots[i].name, name, length + 1);
    guardSlots[i].state.store(Armed, std::memory_order_release);
    return i;
  }
  return -1;
}

// The name is itself the regular file open as fd, not a link to it.
bool NameIsTheRegularFile(const char* name, int fd) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lstat(name, &named) == 0 &&
         S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

int OpenWithoutBlocking(const char* name, OutputOpen how) {
  const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC |
                    (how == OutputOpen::Truncate ? O_TRUNC : 0) |
                    (how == OutputOpen::Append ? O_APPEND : 0);
  if (how == OutputOpen::Exclusive) return open(name, flags | O_CREAT | O_EXCL, 0666);
  for (int attempt = 0; attempt < 3; attempt++) {
    // An existing file, reached through links.
    const int fd = open(name, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Nothing there, or a link to nothing: with O_EXCL no file is created
    // through a link, whatever it points to.
    const int created = open(name, flags | O_CREAT | O_EXCL, 0666);
    if (created >= 0 || errno != EEXIST) return created;
    struct stat target;
    if (stat(name, &target) != 0 && errno == ENOENT) {
      errno = ENOENT;  // a dangling link
      return -1;
    }
    // Created by someone else in between: open it as it is now.
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

OutputFile OpenOutputFile(const char* name, OutputOpen how, bool guard) {
  OutputFile file = {-1, -1};
  // Guarded before it is opened: a signal taken by any thread just after the
  // open still finds it. Only a name that is a regular file or nothing yet may
  // be removed; anything else standing there is the user's.
  if (guard) {
    struct stat named;
    if (lstat(name, &named) == 0 ? S_ISREG(named.st_mode) : errno == ENOENT) {
      file.guard = Guard(name);
    }
  }
  file.fd = OpenWithoutBlocking(name, how);
  const int openErrno = errno;
  if (file.fd < 0 || !NameIsTheRegularFile(name, file.fd)) {
    ReleaseOutputFile(file.guard);
    file.guard = -1;
  }
  if (file.fd >= 0) fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  errno = openErrno;
  return file;
}

void ReleaseOutputFile(int guard) {
  if (guard < 0 || guard >= kGuardSlots) return;
  int armed = Armed;
  guardSlots[guard].state.compare_exchange_strong(armed, Free);
}
