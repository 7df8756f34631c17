#include "platform/posix/posix_system.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "config/profile_reader.h"

namespace tarvex::platform {
namespace {

class FileLogSink final : public LogSink {
 public:
  explicit FileLogSink(std::FILE* file) : file_(file) {}
  ~FileLogSink() override { std::fclose(file_); }
  void Write(const char* text, size_t length) override {
    std::fwrite(text, 1, length, file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

// INI files are a few hundred bytes; anything far larger is not ours to read.
constexpr std::streamsize kMaxIniBytes = 1 << 20;

}  // namespace

bool PosixSystem::ModuleFilePath(std::string& path) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&config::ReadProfileValue), &info) == 0 ||
      info.dli_fname == nullptr) {
    return false;
  }
  path = info.dli_fname;
  return true;
}

bool PosixSystem::FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

size_t PosixSystem::ReadProfileString(const std::string& path, const char* section,
                                      const char* key, char* value, size_t capacity) {
  value[0] = '\0';
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  in.seekg(0, std::ios::end);
  std::streamsize size = in.tellg();
  if (size < 0) return 0;
  if (size > kMaxIniBytes) size = kMaxIniBytes;
  in.seekg(0, std::ios::beg);
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), size);
  text.resize(static_cast<size_t>(in.gcount()));
  return config::ReadProfileValue(text, section, key, value, capacity);
}

std::unique_ptr<LogSink> PosixSystem::OpenLogForAppend(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return nullptr;
  return std::make_unique<FileLogSink>(file);
}

}  // namespace tarvex::platform
