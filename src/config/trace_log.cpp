#include "config/trace_log.h"

#include <cstdio>
#include <string>

#include "config/log_text.h"
#include "config/settings.h"

namespace tarvex::config {

void TraceLog::OpenLogFile() {
  std::string path;
  if (!ModuleSiblingPath(system_, "tarvex_vehicle.log", path)) return;
  auto sink = system_.OpenLogForAppend(path);
  if (!sink) return;
  static constexpr char kBanner[] = "\n==================== session start ====================\n";
  sink->Write(kBanner, sizeof kBanner - 1);
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  open_.store(true, std::memory_order_release);
}

void TraceLog::CloseLogFile() {
  std::unique_ptr<platform::LogSink> closing;
  {
    std::lock_guard lock(mutex_);
    open_.store(false, std::memory_order_release);
    closing = std::move(sink_);
  }
}

void TraceLog::Trace(const char* format, ...) {
  if (!IsOpen()) return;
  va_list args;
  va_start(args, format);
  TraceV(format, args);
  va_end(args);
}

void TraceLog::TraceV(const char* format, va_list args) {
  if (!IsOpen()) return;
  const uint32_t tick = clock_.NowMs();
  char stackLine[512];
  int prefix = std::snprintf(stackLine, sizeof stackLine, "[%u.%03u] ", tick / 1000, tick % 1000);
  va_list copy;
  va_copy(copy, args);
  const int body = std::vsnprintf(stackLine + prefix,
                                  sizeof stackLine - static_cast<size_t>(prefix), format, copy);
  va_end(copy);
  if (body < 0) return;

  std::string longLine;
  const char* line = stackLine;
  size_t length = static_cast<size_t>(prefix + body);
  if (length >= sizeof stackLine) {
    longLine.assign(stackLine, static_cast<size_t>(prefix));
    longLine.resize(length + 1);
    std::vsnprintf(longLine.data() + prefix, static_cast<size_t>(body) + 1, format, args);
    longLine.resize(length);
    line = longLine.data();
  }
  // Device answers and handshake bytes reach some messages; the log stays a text file.
  std::string escaped;
  if (!IsLogText(line, length)) {
    escaped = ToLogText(line, length);
    line = escaped.data();
    length = escaped.size();
  }
  std::lock_guard lock(mutex_);
  if (sink_) sink_->Write(line, length);
}

}  // namespace tarvex::config
