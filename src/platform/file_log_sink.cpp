/*
 * Wraps a C stream opened for appending as a log sink that owns the stream, closes it on
 * destruction and flushes after every write.
 */
#include "platform/file_log_sink.h"

#include <cstdio>

namespace tarvex::platform {
namespace {

class FileLogSink final : public LogSink {
 public:
  explicit FileLogSink(std::FILE* file) : file_(file) {}
  ~FileLogSink() override { std::fclose(file_); }
  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  void Write(const char* text, size_t length) override {
    std::fwrite(text, 1, length, file_);
    // The flush hands each line to the system at once instead of leaving it buffered until the
    // sink is destroyed.
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::unique_ptr<LogSink> OpenFileLogForAppend(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return nullptr;
  return std::make_unique<FileLogSink>(file);
}

}  // namespace tarvex::platform
