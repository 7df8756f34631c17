// The system of the build's host (POSIX, or Win32 in the Windows build) with its module file in a
// fresh temporary directory, so tests place their own INI file beside it and read the log there.
#pragma once

#include <string>

#ifdef _WIN32
#include "platform/win32/win32_system.h"
#else
#include "platform/posix/posix_system.h"
#endif

namespace tarvex::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);  // "" when missing
bool FileExists(const std::string& path);

#ifdef _WIN32
// The tests spell their paths with '/', which the Windows file calls accept as well.
class HostSystem : public platform::Win32System {
 public:
  char PathSeparator() const override { return '/'; }
};
#else
using HostSystem = platform::PosixSystem;
#endif

class FakeSystem final : public HostSystem {
 public:
  // The module file is <dir>/libTarvex_Vehicle_Speed.so (it need not exist).
  FakeSystem() : module_(dir_.File("libTarvex_Vehicle_Speed.so")) {}
  bool ModuleFilePath(std::string& path) override {
    if (module_.empty()) return false;
    path = module_;
    return true;
  }
  void SetModulePath(std::string path) { module_ = std::move(path); }
  void WriteIni(const std::string& text) { WriteTextFile(IniPath(), text); }
  std::string IniPath() const { return dir_.File("tarvex_vehicle.ini"); }
  std::string LogPath() const { return dir_.File("tarvex_vehicle.log"); }
  std::string ReadLog() const { return ReadTextFile(LogPath()); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string module_;
};

}  // namespace tarvex::testing
