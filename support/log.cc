#include "support/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "support/output_guard.h"

namespace {

// The decoder may log from its own thread while another thread runs.
std::mutex logMutex;
char logLine[kLogLineSize];
unsigned char logStore[kLogStoreSize];
uint32_t logStoreFill = kLogStoreStart;

constexpr char kOverflow[] = "Overflow\n";
constexpr size_t kOverflowLength = sizeof kOverflow - 1;

void KeepInStore(const char* message, size_t length) {
  if (logStoreFill + length > kLogStoreSize) {
    // The restarted store keeps its line ends: the text reads as one block.
    memcpy(logStore, kOverflow, kOverflowLength);
    memcpy(logStore + kOverflowLength, message, length);
    logStore[kOverflowLength + length] = 0;
    logStoreFill = static_cast<uint32_t>(kOverflowLength + length);
    return;
  }
  unsigned char* out = logStore + logStoreFill;
  for (size_t i = 0; i < length; ++i) out[i] = message[i] == '\n' ? 0 : message[i];
  logStoreFill += static_cast<uint32_t>(length);
}

// Opened as any output is (a dangling link or a pipe without a reader is not
// opened), but never removed when the run is cut short.
void AppendToLogFile(const char* message, size_t length) {
  const OutputFile file = OpenOutputFile("tm.log", OutputOpen::Append, false);
  if (file.fd < 0) return;
  for (size_t done = 0; done < length;) {
    const ssize_t written = write(file.fd, message + done, length - done);
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  close(file.fd);
}

}  // namespace

void LogMessage(const char* format, ...) {
  std::lock_guard<std::mutex> hold(logMutex);
  va_list args;
  va_start(args, format);
  int formatted = vsnprintf(logLine, sizeof logLine, format, args);
  va_end(args);
  if (formatted < 0) logLine[0] = 0;
  // An over-long message has been cut at the line's capacity; a conversion that
  // produced a NUL ends the text there.
  size_t length = strlen(logLine);
  KeepInStore(logLine, length);
  AppendToLogFile(logLine, length);
}

const unsigned char* LogStoreBytes() {
  return logStore;
}

uint32_t LogStoreFill() {
  return logStoreFill;
}

void LogStoreSetFill(uint32_t fill) {
  logStoreFill = fill > kLogStoreSize ? static_cast<uint32_t>(kLogStoreSize) : fill;
}
