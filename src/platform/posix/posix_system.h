/*
 * The POSIX System: the path separator is fixed at '/' here, and the other calls are overridden in
 * its source file with dladdr, stat and open.
 */
#pragma once

#include "platform/system.h"

namespace tarvex::platform {

class PosixSystem : public System {
 public:
  bool ModuleFilePath(std::string& path) override;  // dladdr of a function of this library
  char PathSeparator() const override { return '/'; }
  bool FileExists(const std::string& path) override;
  size_t ReadProfileString(const std::string& path, const char* section, const char* key,
                           char* value, size_t capacity) override;
  std::unique_ptr<LogSink> OpenLogForAppend(const std::string& path) override;
};

}  // namespace tarvex::platform
