// Message log: diagnostics that do not belong on standard output.
//
// LogMessage formats printf-style into a line buffer, keeps the text in a fixed
// in-memory store (line ends stored as NUL, the store restarted with "Overflow\n"
// when full) and appends the text unchanged to tm.log in the current directory.
// It needs no set-up, allocates nothing and never reports failure; a tm.log that
// cannot be opened (also a dangling link or a named pipe without a reader, see
// support/output_guard.h) leaves the message in the store only. A message longer
// than the line buffer is cut at its capacity. Calls from several threads take turns.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kLogLineSize = 8448;    // formatted message incl. NUL
inline constexpr size_t kLogStoreSize = 20000;  // in-memory store
inline constexpr uint32_t kLogStoreStart = 10;  // fill count at program start

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Read-only views of the store for tests and tools.
const unsigned char* LogStoreBytes();
uint32_t LogStoreFill();
// Test hook: put the fill count where a test needs it (clamped to the store).
void LogStoreSetFill(uint32_t fill);
