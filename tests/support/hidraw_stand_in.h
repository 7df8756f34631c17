// A Linux hidraw system without hardware, for the hidraw backend: a sysfs tree in a temporary
// directory, and device nodes that are one end of a SOCK_SEQPACKET socket pair (which keeps
// report boundaries, as hidraw does) while the test holds the device's end. The node calls can
// be made to fail as a vanishing device makes them fail, and the waits the backend asks of poll
// are recorded.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/posix/hidraw_bus.h"
#include "support/fake_system.h"

namespace tarvex::testing {

using Bytes = std::vector<uint8_t>;

// The uevent text the kernel writes for a USB HID device with these ids.
std::string UsbHidUevent(uint16_t vendorId, uint16_t productId);

// One device node: the host's end goes to the backend, the device's end stays with the test.
class StandInNode {
 public:
  StandInNode();
  ~StandInNode();
  StandInNode(const StandInNode&) = delete;
  StandInNode& operator=(const StandInNode&) = delete;

  int HostFd() const { return host_; }
  int DeviceFd() const { return device_; }
  bool IsHostEnd(int fd) const;
  bool Unplugged() const { return unplugged_; }

  // One input report of exactly these bytes.
  void Send(const Bytes& report);
  // The next output report the host wrote, waiting at most waitMs; nothing when none came.
  std::optional<Bytes> Receive(int waitMs = 5000);
  // Closes the device's end: the host reads what is queued, then the end of file.
  void CloseDeviceEnd();
  void MarkUnplugged() { unplugged_ = true; }

 private:
  int host_ = -1;
  int device_ = -1;
  dev_t hostDev_ = 0;
  ino_t hostIno_ = 0;
  std::atomic<bool> unplugged_{false};
};

class HidrawStandIn {
 public:
  HidrawStandIn();

  // hidrawN in the sysfs tree with this uevent text, and its node.
  StandInNode& AddInterface(const std::string& name, const std::string& uevent);
  StandInNode& AddDevice(const std::string& name, uint16_t vendorId, uint16_t productId) {
    return AddInterface(name, UsbHidUevent(vendorId, productId));
  }
  // A sysfs entry without a node behind it (the node is not even a stand-in).
  void AddEntry(const std::string& name, const std::string& uevent);
  StandInNode& Node(const std::string& name) { return *nodes_.at(name); }
  std::string NodePath(const std::string& name) const { return nodeDir_ + "/" + name; }
  std::string ClassDir() const { return classDir_; }

  // The seam for MakeHidrawBus; `clock` times the backend's waits (null: the monotonic clock).
  platform::HidrawSeam Seam(platform::Clock* clock = nullptr);

  // --- Faults; each lasts until it is changed.

  // Opening this node fails with `error` (0: it opens again).
  void FailOpen(const std::string& name, int error);
  // Reads of the nodes fail with `error` (0: they read again).
  void FailReads(int error);
  // Writes of the nodes fail with `error` (0: they write again).
  void FailWrites(int error);
  // Reads find nothing and every poll of a node reports these events (0: polls are real again).
  void ReportPollEvents(short events);
  // The device takes no output: a write blocks, as usbhid's synchronous transfer does, until
  // TakeOutputAgain or for at most 5 s, after which it fails with ETIMEDOUT.
  void StopTakingOutput();
  void TakeOutputAgain();
  // Blocks until a write is blocked in StopTakingOutput (at most 5 s); false if none was.
  bool AwaitBlockedWrite();
  // The device leaves as the kernel shows it: its sysfs entry goes, queued reports are still
  // read, then reads fail with EIO, writes with ENODEV, and poll reports POLLERR | POLLHUP.
  // The device's end of the node is closed; stop whatever serves it first.
  void Unplug(const std::string& name);

  // --- What the backend did.

  // Every path opened, in order, with the flags.
  std::vector<std::pair<std::string, int>> Opens() const;
  // The timeout of every poll that watched a node, in order.
  std::vector<int> NodePollTimeouts() const;
  // Calls of read and write on a node.
  int NodeCalls() const;
  void ClearRecords();

 private:
  StandInNode* NodeOf(int fd);
  int Open(const std::string& path, int flags);
  ssize_t Read(int fd, void* buffer, size_t size);
  ssize_t Write(int fd, const void* bytes, size_t size);
  int Poll(pollfd* entries, nfds_t count, int timeoutMs);

  TempDir dir_;
  std::string classDir_;
  std::string nodeDir_;
  std::map<std::string, std::unique_ptr<StandInNode>> nodes_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> openErrors_;
  int readError_ = 0;
  int writeError_ = 0;
  short pollEvents_ = 0;
  bool stalled_ = false;
  int blockedWrites_ = 0;
  std::vector<std::pair<std::string, int>> opens_;
  std::vector<int> pollTimeouts_;
  int nodeCalls_ = 0;
};

// A clock for the backend's waits while the stand-in takes no output: a wait that is not over at
// once lasts until a write is blocked in the node, then the time jumps over the whole bound (as
// the manual clock's does). So a write's bound shows in the clock without being waited out, and
// without racing the writer thread to the node. RealTime() makes the waits real again.
class StuckWriteClock final : public platform::Clock {
 public:
  explicit StuckWriteClock(HidrawStandIn& standIn, uint32_t start = 1000)
      : standIn_(standIn), time_(start) {}
  uint32_t NowMs() override { return time_.NowMs(); }
  uint64_t NowUs() override { return time_.NowUs(); }
  void SleepMs(uint32_t ms) override { time_.SleepMs(ms); }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
               const std::function<bool()>& ready) override;
  void RealTime() {
    realTime_ = true;
    time_.SetBlocking(true);
  }

 private:
  HidrawStandIn& standIn_;
  platform::ManualClock time_;
  std::atomic<bool> realTime_{false};
};

}  // namespace tarvex::testing
