#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tarvex::bench {
namespace {

// In the child: die with the parent, even one that died before this line ran.
void FollowParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
}

}  // namespace

bool ChildProcess::Run(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (pid_ > 0 || argv.empty()) return false;
  // Everything the child needs is made before the fork: it only makes system calls.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    FollowParent(parent);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  return true;
}

bool ChildProcess::Fork(const std::function<int()>& body) {
  if (pid_ > 0) return false;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    FollowParent(parent);
    _exit(body());
  }
  pid_ = pid;
  return true;
}

bool ChildProcess::Running() {
  return pid_ > 0 && !Reap(0);
}

bool ChildProcess::Reap(uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const pid_t ended = waitpid(pid_, &status_, WNOHANG);
    if (ended == pid_ || (ended < 0 && errno != EINTR)) {
      pid_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ChildProcess::Stop(uint32_t graceMs) {
  if (pid_ <= 0) return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  kill(pid_, SIGTERM);
  if (Reap(graceMs)) return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  kill(pid_, SIGKILL);
  // A killed process ends at once; should it not, it is given up rather than waited for.
  if (!Reap(2000)) pid_ = -1;
  return false;
}

}  // namespace tarvex::bench
