// A child process of a benchmark (Linux): a program, or a function run in a forked copy. It is
// stopped and reaped when the object goes (SIGTERM, a bounded wait, then SIGKILL), and it dies
// with the benchmark if the benchmark is killed first. It inherits the CPU affinity, so a
// benchmark run under taskset keeps its peers on the same cores.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvex::bench {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `argv` (the program's path first) with its standard output into `outputPath` and its
  // standard input from /dev/null. False when it cannot be started.
  bool Run(const std::vector<std::string>& argv, const std::string& outputPath);
  // Runs `body` in a forked copy of this process, which exits with its result. `body` must keep
  // to system calls: the copy may hold locks that other threads held at the fork.
  bool Fork(const std::function<int()>& body);

  bool Running();
  // SIGTERM, up to `graceMs` for it to end, then SIGKILL. True when it ended by itself with
  // status 0 within the grace.
  bool Stop(uint32_t graceMs = 2000);

 private:
  // Waits at most `ms` for the child to end; true once it is reaped.
  bool Reap(uint32_t ms);

  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace tarvex::bench
