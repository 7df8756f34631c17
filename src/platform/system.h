// Files and the library's own location: the module path, file existence, INI values and the log.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tarvex::platform {

// An append-only text file. Write puts one whole piece of text into the file with a single call
// and flushes it.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const char* text, size_t length) = 0;
};

class System {
 public:
  virtual ~System() = default;

  // Full path of the library's own module file.
  virtual bool ModuleFilePath(std::string& path) = 0;

  // The character after which ModuleSiblingPath replaces the file name ('\\' on Windows).
  virtual char PathSeparator() const = 0;

  virtual bool FileExists(const std::string& path) = 0;

  // Private-profile read of `key` in `section` of the INI file at `path`, as the Windows
  // GetPrivateProfileStringA does with an empty default: copies at most capacity - 1 characters
  // and a NUL into `value` and returns the number of characters copied (0 when absent or empty).
  // REQUIRES: capacity >= 1.
  virtual size_t ReadProfileString(const std::string& path, const char* section, const char* key,
                                   char* value, size_t capacity) = 0;

  // Opens `path` for appending in text mode, creating it when missing; null on failure.
  virtual std::unique_ptr<LogSink> OpenLogForAppend(const std::string& path) = 0;
};

}  // namespace tarvex::platform
