#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "elm_face.h"
#include "server_socket.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace tarvex::sim {

#ifndef _WIN32
namespace {

// The longest wait for input, so that `stop` is seen in time.
constexpr uint32_t kPollMs = 50;
// While nobody has the terminal open, the master reports a hang-up at once: look again later.
constexpr auto kIdleWait = std::chrono::milliseconds(20);

// True when a program opened the terminal since the last look: its own session begins. The
// notice is queued by the open itself, so it is seen before anything the program writes.
bool OpenedSinceLastLook(int watch) {
  if (watch < 0) return false;
  bool opened = false;
  alignas(inotify_event) char events[1024];
  for (;;) {
    const ssize_t n = ::read(watch, events, sizeof events);
    if (n <= 0) return opened;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_OPEN) != 0) opened = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Writes all of `text`, waiting at most kSendWaitMs for room; an application that reads nothing
// for that long loses the rest.
void WriteAll(int fd, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendWaitMs);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace
#endif

ElmPtyFace::ElmPtyFace(std::string linkPath, std::shared_ptr<VehicleModel> model,
                       platform::Clock& clock, ElmFaceOptions options)
    : linkPath_(std::move(linkPath)),
      model_(std::move(model)),
      clock_(clock),
      options_(std::move(options)) {}

ElmPtyFace::~ElmPtyFace() {
  Close();
}

#ifdef _WIN32

bool ElmPtyFace::Open(std::string& error) {
  error = "--elm-pty needs a system with pseudo-terminals";
  return false;
}

void ElmPtyFace::Run(const std::atomic<bool>&) {}

void ElmPtyFace::Close() {}

#else

bool ElmPtyFace::Open(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) {
    error = SystemError("cannot make a pseudo-terminal");
    return false;
  }
  char name[128] = {};
  if (::fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 || ::grantpt(master_) != 0 ||
      ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    error = SystemError("cannot set up the pseudo-terminal");
    Close();
    return false;
  }
  terminal_ = name;
  // Raw from the start, for applications that take the line as they find it: no echo by the
  // terminal, no CR to LF. Settings an application makes (baud rate, modes) are its own.
  termios settings{};
  if (::tcgetattr(master_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(master_, TCSANOW, &settings);
  }
  const int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = SystemError("cannot set up the pseudo-terminal");
    Close();
    return false;
  }
  struct stat existing {};
  if (::lstat(linkPath_.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode)) {
      error = linkPath_ + " exists and is not a link: not replaced";
      Close();
      return false;
    }
    ::unlink(linkPath_.c_str());
  }
  if (::symlink(name, linkPath_.c_str()) != 0) {
    error = SystemError("cannot make the link " + linkPath_);
    Close();
    return false;
  }
  linked_ = true;
  // Without the watch a program that opens the terminal just after another closed it may find
  // that one's settings; everything else works the same.
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && ::inotify_add_watch(watch_, name, IN_OPEN) < 0) {
    ::close(watch_);
    watch_ = -1;
  }
  return true;
}

void ElmPtyFace::Run(const std::atomic<bool>& stop) {
  std::optional<ElmSession> session;
  while (!stop.load() && master_ >= 0) {
    uint32_t wait = kPollMs;
    if (session) wait = std::min(session->MsUntilDue().value_or(kPollMs), kPollMs);
    pollfd polled[2] = {{master_, POLLIN, 0}, {watch_, POLLIN, 0}};
    const int ready = ::poll(polled, watch_ >= 0 ? 2 : 1, static_cast<int>(wait));
    if (OpenedSinceLastLook(watch_)) session.reset();
    const pollfd& p = polled[0];
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      uint8_t bytes[512];
      const ssize_t n = ::read(master_, bytes, sizeof bytes);
      if (n > 0) {
        if (!session) session.emplace(model_, clock_, options_);
        session->Feed(bytes, static_cast<size_t>(n));
      } else if (n < 0 && errno == EIO) {
        session.reset();
        std::this_thread::sleep_for(kIdleWait);
      }
    } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
      // Nobody has the terminal open: the application has gone, or none has come yet.
      session.reset();
      std::this_thread::sleep_for(kIdleWait);
    }
    if (session) {
      const std::string text = session->TakeDue();
      if (!text.empty()) WriteAll(master_, text);
    }
  }
}

void ElmPtyFace::Close() {
  if (linked_) {
    // Only our own link goes: another program may have put its own there meanwhile.
    char target[256] = {};
    const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0 && terminal_ == std::string(target, static_cast<size_t>(n))) {
      ::unlink(linkPath_.c_str());
    }
    linked_ = false;
  }
  if (watch_ >= 0) {
    ::close(watch_);
    watch_ = -1;
  }
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
}

#endif

}  // namespace tarvex::sim
