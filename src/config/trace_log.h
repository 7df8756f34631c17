// The trace log "tarvex_vehicle.log": one line per Trace call, each a time prefix from the tick
// count and a message that carries its own line end.
#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/system.h"

#if defined(__GNUC__)
#define TARVEX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TARVEX_PRINTF(fmt, args)
#endif

namespace tarvex::config {

class TraceLog {
 public:
  TraceLog(platform::Clock& clock, platform::System& system) : clock_(clock), system_(system) {}

  // Opens the log beside the module for appending and writes the session banner. Logging stays
  // off when the module path has no directory or the file cannot be opened.
  void OpenLogFile();
  void CloseLogFile();
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }

  // Writes "[s.mmm] " and the formatted message as one write, flushed, with every byte of the
  // message outside printable ASCII but its final line feed written as \xHH. A no-op while
  // closed. Safe from any thread: lines never interleave.
  void Trace(const char* format, ...) TARVEX_PRINTF(2, 3);
  void TraceV(const char* format, va_list args) TARVEX_PRINTF(2, 0);

 private:
  platform::Clock& clock_;
  platform::System& system_;
  std::mutex mutex_;
  std::unique_ptr<platform::LogSink> sink_;
  std::atomic<bool> open_{false};
};

}  // namespace tarvex::config
