#include "platform/posix/posix_system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/file_log_sink.h"
#include "platform/profile_reader.h"

namespace tarvex::platform {
namespace {

// INI files are a few hundred bytes; anything far larger is not ours to read.
constexpr size_t kMaxIniBytes = 1 << 20;

}  // namespace

bool PosixSystem::ModuleFilePath(std::string& path) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ReadProfileValue), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  path = info.dli_fname;
  return true;
}

bool PosixSystem::FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

size_t PosixSystem::ReadProfileString(const std::string& path, const char* section, const char* key,
                                      char* value, size_t capacity) {
  value[0] = '\0';
  // The file may hold the master key's hex text. It is read with plain read calls straight into
  // one buffer of ours (a stream would keep a copy in a buffer of its own), which is erased
  // before it is freed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  const size_t size = std::min(static_cast<size_t>(st.st_size), kMaxIniBytes);
  std::vector<char> text(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, text.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  const size_t n =
      ReadProfileValue(std::string_view(text.data(), got), section, key, value, capacity);
  SecureZero(text.data(), text.size());
  return n;
}

std::unique_ptr<LogSink> PosixSystem::OpenLogForAppend(const std::string& path) {
  return OpenFileLogForAppend(path);
}

}  // namespace tarvex::platform
