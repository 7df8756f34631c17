// Output that can be trusted: a file or standard output, written in whole pieces (a CSV row, a
// JSON line, a table frame), each write checked and flushed. The first failure stops the file
// and keeps its reason.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace tarvex::scan {

// Held for every write of an OutputFile; whoever takes it (a process leaving in a hurry) knows
// that no piece is half written.
std::timed_mutex& OutputLock();

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // closes a file it opened
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // `path` in UTF-8, or "-" for standard output. False with Error() when it cannot be created.
  bool Open(const std::string& path);
  void OpenStandardOutput();

  // Writes and flushes the piece. False, now and for every later call, once a write failed.
  bool Write(const std::string& piece);
  // Closes the file (standard output: flushes it); false with Error() when that fails.
  bool Close();

  bool IsOpen() const { return file_ != nullptr; }
  bool Failed() const { return !error_.empty(); }
  // "cannot write FILE: No space left on device"
  const std::string& Error() const { return error_; }

 private:
  void Fail(const char* verb, int systemError);

  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::string name_;
  std::string error_;
};

}  // namespace tarvex::scan
