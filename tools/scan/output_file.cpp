#include "output_file.h"

#include <cerrno>
#include <cstring>

#include "utf8_path.h"

namespace tarvex::scan {

std::timed_mutex& OutputLock() {
  static std::timed_mutex lock;
  return lock;
}

OutputFile::~OutputFile() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

bool OutputFile::Open(const std::string& path) {
  if (path == "-") {
    OpenStandardOutput();
    return true;
  }
  name_ = path;
  errno = 0;
#if defined(_WIN32)
  // The path is UTF-8; the narrow fopen would read it in the ANSI code page.
  file_ = _wfopen(Utf8Path(path).c_str(), L"wb");
#else
  file_ = std::fopen(path.c_str(), "wb");
#endif
  if (file_ == nullptr) {
    Fail("create", errno);
    return false;
  }
  owned_ = true;
  return true;
}

void OutputFile::OpenStandardOutput() {
  name_ = "standard output";
  file_ = stdout;
  owned_ = false;
}

void OutputFile::Fail(const char* verb, int systemError) {
  error_ = std::string("cannot ") + verb + " " + name_ + ": " +
           (systemError != 0 ? std::strerror(systemError) : "write failed");
}

bool OutputFile::Write(const std::string& piece) {
  if (file_ == nullptr || Failed()) return false;
  std::lock_guard<std::timed_mutex> lock(OutputLock());
  errno = 0;
  // Buffered data reaches the system only at the flush, so a full disk shows there.
  if (std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size() ||
      std::fflush(file_) != 0) {
    Fail("write", errno);
    return false;
  }
  return true;
}

bool OutputFile::Close() {
  if (file_ == nullptr) return !Failed();
  std::lock_guard<std::timed_mutex> lock(OutputLock());
  errno = 0;
  const bool ok = owned_ ? std::fclose(file_) == 0 : std::fflush(file_) == 0;
  if (!ok && !Failed()) Fail("write", errno);
  file_ = nullptr;
  owned_ = false;
  return !Failed();
}

}  // namespace tarvex::scan
