#pragma once

#include "platform/system.h"

namespace tarvex::platform {

// The module path from GetModuleHandleExA/GetModuleFileNameA, GetFileAttributesA, the system's
// own GetPrivateProfileStringA, and a C stream for the log.
class Win32System : public System {
 public:
  bool ModuleFilePath(std::string& path) override;
  char PathSeparator() const override { return '\\'; }
  bool FileExists(const std::string& path) override;
  size_t ReadProfileString(const std::string& path, const char* section, const char* key,
                           char* value, size_t capacity) override;
  std::unique_ptr<LogSink> OpenLogForAppend(const std::string& path) override;
};

}  // namespace tarvex::platform
