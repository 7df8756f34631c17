// The last-error text for PassThruGetLastError: at most 255 characters, handed out once.
#pragma once

#include <cstddef>
#include <mutex>

#include "config/trace_log.h"  // TARVEX_PRINTF

namespace tarvex::config {

class LastError {
 public:
  static constexpr size_t kCapacity = 256;

  // Replaces the text; a longer result is cut after 255 characters.
  void SetLastErrorText(const char* format, ...) TARVEX_PRINTF(2, 3);

  bool Empty() const;

  // Copies the pending text (or "No error" when none is pending), cut to capacity - 1
  // characters, with its NUL into `out`, and empties the text. Returns what was delivered.
  // REQUIRES: capacity >= 1.
  const char* Take(char* out, size_t capacity);

  // The pending text without taking it (tests and diagnostics).
  void Peek(char (&out)[kCapacity]) const;

 private:
  mutable std::mutex mutex_;
  char text_[kCapacity] = {};
};

}  // namespace tarvex::config
