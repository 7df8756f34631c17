// The last-error text for PassThruGetLastError: at most 255 characters, handed out once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "config/trace_log.h"  // TARVEX_PRINTF

namespace tarvex::config {

// J2534-1 callers of PassThruGetLastError pass 80-character buffers: the room for a text.
inline constexpr size_t kCallerTextRoom = 79;

// Writes `text` into `out` (room characters and a NUL). A longer text keeps its start, which says
// what failed, and its end, which names where or suggests why (a file, a key, a hint); "..."
// stands for the middle, cut at blanks where that loses little. Very small rooms just cut.
void ShortenToFit(const char* text, char* out, size_t room);

class LastError {
 public:
  static constexpr size_t kCapacity = 256;

  // Replaces the text; a longer result is cut after 255 characters.
  void SetLastErrorText(const char* format, ...) TARVEX_PRINTF(2, 3);

  bool Empty() const;
  // How many texts have been set so far: a caller tells by it whether a call set one.
  uint64_t Writes() const;

  // Copies the pending text (or "No error" when none is pending) with its NUL into `out`, and
  // empties the text. Returns what was delivered. A text longer than capacity - 1 characters
  // keeps its start and its end with "..." for the middle (see ShortenToFit).
  // REQUIRES: capacity >= 1.
  const char* Take(char* out, size_t capacity);

  // The pending text without taking it (tests and diagnostics).
  void Peek(char (&out)[kCapacity]) const;

 private:
  mutable std::mutex mutex_;
  char text_[kCapacity] = {};
  uint64_t writes_ = 0;
};

}  // namespace tarvex::config
