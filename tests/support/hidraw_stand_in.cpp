#include "support/hidraw_stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

namespace tarvex::testing {
namespace {

// usbhid gives up on an output transfer the device does not take after this long.
constexpr auto kUsbTransferTimeout = std::chrono::milliseconds(5000);

}  // namespace

std::string UsbHidUevent(uint16_t vendorId, uint16_t productId) {
  char text[256];
  std::snprintf(text, sizeof text,
                "DRIVER=hid-generic\n"
                "HID_ID=0003:%08X:%08X\n"
                "HID_NAME=Stand-in %04X:%04X\n"
                "HID_PHYS=usb-0000:00:14.0-1/input0\n"
                "HID_UNIQ=\n"
                "MODALIAS=hid:b0003g0001v%08Xp%08X\n",
                vendorId, productId, vendorId, productId, vendorId, productId);
  return text;
}

StandInNode::StandInNode() {
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    ADD_FAILURE() << "socketpair failed, errno " << errno;
    return;
  }
  host_ = ends[0];
  device_ = ends[1];
  struct stat identity {};
  if (fstat(host_, &identity) == 0) {
    hostDev_ = identity.st_dev;
    hostIno_ = identity.st_ino;
  }
}

StandInNode::~StandInNode() {
  if (host_ >= 0) close(host_);
  CloseDeviceEnd();
}

bool StandInNode::IsHostEnd(int fd) const {
  struct stat identity {};
  return fd >= 0 && fstat(fd, &identity) == 0 && identity.st_dev == hostDev_ &&
         identity.st_ino == hostIno_;
}

void StandInNode::Send(const Bytes& report) {
  ASSERT_GE(device_, 0);
  const ssize_t sent = send(device_, report.data(), report.size(), MSG_NOSIGNAL);
  ASSERT_EQ(sent, static_cast<ssize_t>(report.size())) << "errno " << errno;
}

std::optional<Bytes> StandInNode::Receive(int waitMs) {
  if (device_ < 0) return std::nullopt;
  pollfd entry{device_, POLLIN, 0};
  if (poll(&entry, 1, waitMs) <= 0) return std::nullopt;
  Bytes report(256);
  const ssize_t got = recv(device_, report.data(), report.size(), MSG_DONTWAIT);
  if (got <= 0) return std::nullopt;
  report.resize(static_cast<size_t>(got));
  return report;
}

void StandInNode::CloseDeviceEnd() {
  if (device_ >= 0) close(device_);
  device_ = -1;
}

HidrawStandIn::HidrawStandIn()
    : classDir_(dir_.File("sys/class/hidraw")), nodeDir_(dir_.File("dev")) {
  std::filesystem::create_directories(classDir_);
  std::filesystem::create_directories(nodeDir_);
}

StandInNode& HidrawStandIn::AddInterface(const std::string& name, const std::string& uevent) {
  AddEntry(name, uevent);
  auto& node = nodes_[name];
  node = std::make_unique<StandInNode>();
  return *node;
}

void HidrawStandIn::AddEntry(const std::string& name, const std::string& uevent) {
  const std::string device = classDir_ + "/" + name + "/device";
  std::filesystem::create_directories(device);
  WriteTextFile(device + "/uevent", uevent);
}

platform::HidrawSeam HidrawStandIn::Seam(platform::Clock* clock) {
  platform::HidrawSeam seam;
  seam.classDir = classDir_;
  seam.nodeDir = nodeDir_;
  seam.open = [this](const std::string& path, int flags) { return Open(path, flags); };
  seam.read = [this](int fd, void* buffer, size_t size) { return Read(fd, buffer, size); };
  seam.write = [this](int fd, const void* bytes, size_t size) { return Write(fd, bytes, size); };
  seam.poll = [this](pollfd* entries, nfds_t count, int timeoutMs) {
    return Poll(entries, count, timeoutMs);
  };
  seam.clock = clock;
  return seam;
}

void HidrawStandIn::FailOpen(const std::string& name, int error) {
  std::lock_guard lock(mutex_);
  openErrors_[name] = error;
}

void HidrawStandIn::FailReads(int error) {
  std::lock_guard lock(mutex_);
  readError_ = error;
}

void HidrawStandIn::FailWrites(int error) {
  std::lock_guard lock(mutex_);
  writeError_ = error;
}

void HidrawStandIn::ReportPollEvents(short events) {
  std::lock_guard lock(mutex_);
  pollEvents_ = events;
}

void HidrawStandIn::StopTakingOutput() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
}

void HidrawStandIn::TakeOutputAgain() {
  {
    std::lock_guard lock(mutex_);
    stalled_ = false;
  }
  changed_.notify_all();
}

bool HidrawStandIn::AwaitBlockedWrite() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kUsbTransferTimeout, [&] { return blockedWrites_ > 0; });
}

void HidrawStandIn::Unplug(const std::string& name) {
  StandInNode& node = Node(name);
  node.MarkUnplugged();
  node.CloseDeviceEnd();
  std::filesystem::remove_all(classDir_ + "/" + name);
}

std::vector<std::pair<std::string, int>> HidrawStandIn::Opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

std::vector<int> HidrawStandIn::NodePollTimeouts() const {
  std::lock_guard lock(mutex_);
  return pollTimeouts_;
}

int HidrawStandIn::NodeCalls() const {
  std::lock_guard lock(mutex_);
  return nodeCalls_;
}

void HidrawStandIn::ClearRecords() {
  std::lock_guard lock(mutex_);
  opens_.clear();
  pollTimeouts_.clear();
  nodeCalls_ = 0;
}

StandInNode* HidrawStandIn::NodeOf(int fd) {
  for (auto& [name, node] : nodes_) {
    if (node->IsHostEnd(fd)) return node.get();
  }
  return nullptr;
}

int HidrawStandIn::Open(const std::string& path, int flags) {
  std::lock_guard lock(mutex_);
  opens_.emplace_back(path, flags);
  const std::string prefix = nodeDir_ + "/";
  const std::string name = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "";
  const auto failure = openErrors_.find(name);
  if (failure != openErrors_.end() && failure->second != 0) {
    errno = failure->second;
    return -1;
  }
  const auto node = nodes_.find(name);
  if (node == nodes_.end() || node->second->Unplugged()) {
    errno = ENOENT;
    return -1;
  }
  const int fd =
      fcntl(node->second->HostFd(), (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
  // The flag is the socket's, shared by every open: as it would be for one open of a node.
  if (fd >= 0 && (flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

ssize_t HidrawStandIn::Read(int fd, void* buffer, size_t size) {
  StandInNode* node = NodeOf(fd);
  {
    std::lock_guard lock(mutex_);
    if (node != nullptr) {
      ++nodeCalls_;
      if (readError_ != 0) {
        errno = readError_;
        return -1;
      }
      if (pollEvents_ != 0) {
        errno = EAGAIN;
        return -1;
      }
    }
  }
  const ssize_t got = read(fd, buffer, size);
  // hidraw: the reports queued before the removal, then EIO.
  if (got == 0 && node != nullptr && node->Unplugged()) {
    errno = EIO;
    return -1;
  }
  return got;
}

ssize_t HidrawStandIn::Write(int fd, const void* bytes, size_t size) {
  StandInNode* node = NodeOf(fd);
  if (node != nullptr) {
    std::unique_lock lock(mutex_);
    ++nodeCalls_;
    if (node->Unplugged()) {
      errno = ENODEV;
      return -1;
    }
    if (writeError_ != 0) {
      errno = writeError_;
      return -1;
    }
    if (stalled_) {
      ++blockedWrites_;
      changed_.notify_all();
      const bool taken = changed_.wait_for(lock, kUsbTransferTimeout, [&] { return !stalled_; });
      --blockedWrites_;
      if (!taken) {
        errno = ETIMEDOUT;
        return -1;
      }
    }
  }
  // A socket's write would raise SIGPIPE on a closed peer; a hidraw node never does.
  return send(fd, bytes, size, MSG_NOSIGNAL);
}

int HidrawStandIn::Poll(pollfd* entries, nfds_t count, int timeoutMs) {
  std::vector<StandInNode*> owners(count);
  bool watchesNode = false;
  for (nfds_t i = 0; i < count; ++i) {
    owners[i] = NodeOf(entries[i].fd);
    watchesNode = watchesNode || owners[i] != nullptr;
  }
  short injected = 0;
  if (watchesNode) {
    std::lock_guard lock(mutex_);
    pollTimeouts_.push_back(timeoutMs);
    injected = pollEvents_;
  }
  int ready = poll(entries, count, injected != 0 ? 0 : timeoutMs);
  if (ready < 0) return ready;
  ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    if (owners[i] != nullptr) {
      entries[i].revents |= injected;
      // A removed hidraw device reports both.
      if (owners[i]->Unplugged() && (entries[i].revents & POLLHUP) != 0) {
        entries[i].revents |= POLLERR;
      }
    }
    if (entries[i].revents != 0) ++ready;
  }
  return ready;
}

bool StuckWriteClock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                              uint32_t timeoutMs, const std::function<bool()>& ready) {
  if (!realTime_ && !ready()) {
    // The writer thread needs the lock to reach the node.
    lock.unlock();
    standIn_.AwaitBlockedWrite();
    lock.lock();
  }
  return time_.WaitFor(cv, lock, timeoutMs, ready);
}

}  // namespace tarvex::testing
