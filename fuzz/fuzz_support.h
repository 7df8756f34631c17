// What the fuzz targets share: a failed check is a crash that libFuzzer (and the corpus replay)
// reports, and a System whose INI file is the fuzzer's text and whose log is kept in memory.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/profile_reader.h"
#include "platform/system.h"

namespace tarvex::fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// True when `log` holds whole lines of printable ASCII only, as the trace log must.
inline bool IsTextLog(const std::string& log) {
  for (const char c : log) {
    if (c != '\n' && (c < 0x20 || c > 0x7E)) return false;
  }
  return log.empty() || log.back() == '\n';
}

class FuzzSystem final : public platform::System {
 public:
  // The INI file's text; the view must outlive the reads.
  std::string_view iniText;
  std::string log;

  bool ModuleFilePath(std::string& path) override {
    path = "/fuzz/libTarvex_Vehicle_Speed.so";
    return true;
  }
  char PathSeparator() const override { return '/'; }
  bool FileExists(const std::string&) override { return true; }
  size_t ReadProfileString(const std::string&, const char* section, const char* key, char* value,
                           size_t capacity) override {
    return platform::ReadProfileValue(iniText, section, key, value, capacity);
  }
  std::unique_ptr<platform::LogSink> OpenLogForAppend(const std::string&) override {
    return std::make_unique<MemorySink>(log);
  }

 private:
  class MemorySink final : public platform::LogSink {
   public:
    explicit MemorySink(std::string& log) : log_(log) {}
    void Write(const char* text, size_t length) override { log_.append(text, length); }

   private:
    std::string& log_;
  };
};

}  // namespace tarvex::fuzz
