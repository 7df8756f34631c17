// Linux hidraw: the interfaces under /sys/class/hidraw, their ids from HID_ID in the uevent of
// the parent HID device, and report I/O on /dev/hidrawN with poll; output reports go through a
// writer thread (hidraw_writer.h).
#include "platform/posix/hidraw_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/hidraw_failures.h"
#include "platform/posix/hidraw_uevent.h"
#include "platform/posix/hidraw_waits.h"
#include "platform/posix/hidraw_writer.h"
#include "platform/posix/posix_clock.h"

namespace tarvex::platform {
namespace {

constexpr char kNamePrefix[] = "hidraw";
// hidraw numbers its nodes below 64 (HIDRAW_MAX_DEVICES); more digits than this are no hidraw.
constexpr size_t kMaxNumberDigits = 9;

struct InterfaceName {
  long number = 0;
  std::string name;
};

// The number N of "hidrawN" (decimal, without leading zeros), or -1 for any other name.
long InterfaceNumber(const char* name) {
  const size_t prefix = sizeof kNamePrefix - 1;
  if (std::strncmp(name, kNamePrefix, prefix) != 0) return -1;
  const char* digits = name + prefix;
  const size_t count = std::strlen(digits);
  if (count == 0 || count > kMaxNumberDigits || (digits[0] == '0' && count > 1)) return -1;
  long number = 0;
  for (const char* at = digits; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return -1;
    number = number * 10 + (*at - '0');
  }
  return number;
}

// The ids in the HID_ID line of a uevent file, read up to kMaxUeventSize bytes.
bool ReadHidIds(const std::string& ueventPath, uint16_t& vendorId, uint16_t& productId) {
  // Non-blocking, so that whatever sits at the path cannot hold the search.
  const int fd = open(ueventPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char text[kMaxUeventSize];
  size_t size = 0;
  while (size < sizeof text) {
    const ssize_t got = read(fd, text + size, sizeof text - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
  }
  close(fd);
  return ParseHidId(text, size, vendorId, productId);
}

Clock& MonotonicClock() {
  static PosixClock* const clock = new PosixClock;  // never destroyed: devices may outlive statics
  return *clock;
}

// The seam with every empty call replaced by the system's own.
HidrawSeam Completed(HidrawSeam seam) {
  if (!seam.open) {
    seam.open = [](const std::string& path, int flags) { return ::open(path.c_str(), flags); };
  }
  if (!seam.read) {
    seam.read = [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); };
  }
  if (!seam.write) {
    seam.write = [](int fd, const void* bytes, size_t size) { return ::write(fd, bytes, size); };
  }
  if (!seam.poll) {
    seam.poll = [](pollfd* entries, nfds_t count, int timeoutMs) {
      return ::poll(entries, count, timeoutMs);
    };
  }
  if (seam.clock == nullptr) seam.clock = &MonotonicClock();
  return seam;
}

class HidrawDevice final : public HidDevice {
 public:
  // Takes ownership of both descriptors.
  HidrawDevice(int fd, int wakeFd, std::shared_ptr<const HidrawSeam> seam)
      : fd_(fd),
        wakeFd_(wakeFd),
        seam_(std::move(seam)),
        writer_(std::make_unique<HidrawWriter>(fd, *seam_, *seam_->clock, gone_)) {}
  ~HidrawDevice() override {
    // The writer stops first: its thread may still use the node.
    writer_.reset();
    close(fd_);
    close(wakeFd_);
  }
  HidrawDevice(const HidrawDevice&) = delete;
  HidrawDevice& operator=(const HidrawDevice&) = delete;

  bool Start(uint32_t& error) { return writer_->Start(error); }

  IoResult WriteReport(const uint8_t (&report)[kOutputReportSize], uint32_t timeoutMs) override {
    if (const int gone = gone_.load()) return FailedWith(gone, true);
    return writer_->Write(report, timeoutMs);
  }

  IoResult ReadReport(uint8_t (&report)[kInputReportSize], uint32_t timeoutMs) override {
    if (const int gone = gone_.load()) {
      DrainWake();
      return FailedWith(gone, true);
    }
    Clock& clock = *seam_->clock;
    const uint32_t start = clock.NowMs();
    bool waited = false;
    for (;;) {
      const ssize_t got = seam_->read(fd_, report, sizeof report);
      if (got > 0) {
        DrainWake();
        IoResult result;
        result.status = IoStatus::kOk;
        result.got = static_cast<size_t>(got);
        return result;
      }
      // End of file: hidraw never delivers an empty report, only a node that hung up does this.
      if (got == 0) return Fail(ENODEV, true);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Fail(errno, true);
      const int wait = PollMsLeft(clock, start, timeoutMs);
      // Once the time is up, stop even if poll keeps calling the device readable.
      if (waited && wait == 0) break;
      pollfd entries[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      const int ready = seam_->poll(entries, 2, wait);
      waited = true;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Fail(errno, false);
      // A report that arrived is taken even when interrupted: nothing is lost. A removed
      // device's reports still queued come first, then its read fails.
      if ((entries[0].revents & POLLIN) != 0) continue;
      if (const int gone = HangUpError(entries[0].revents)) return Fail(gone, false);
      if (ready == 0 || (entries[1].revents & POLLIN) != 0) break;
    }
    DrainWake();
    std::memset(report, 0, sizeof report);
    IoResult result;
    result.status = IoStatus::kTimeout;
    return result;
  }

  void Interrupt() override {
    const uint64_t one = 1;
    // The counter only grows; a full counter (EAGAIN) is as good as set.
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  // A failed read; one that means the device gone makes every later read and write fail at once.
  IoResult Fail(int error, bool refusedAtOnce) {
    DrainWake();
    const IoResult result = FailedWith(error, refusedAtOnce);
    if (result.deviceGone) {
      int none = 0;
      gone_.compare_exchange_strong(none, error);
    }
    return result;
  }

  // An interrupt lasts until the read it cut short (or the next one) returns.
  void DrainWake() {
    uint64_t count = 0;
    while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

  const int fd_;
  const int wakeFd_;
  const std::shared_ptr<const HidrawSeam> seam_;
  // The code by which a read or write found the device gone; 0 while none did.
  std::atomic<int> gone_{0};
  std::unique_ptr<HidrawWriter> writer_;
};

class HidrawBus final : public HidBus {
 public:
  explicit HidrawBus(HidrawSeam seam)
      : seam_(std::make_shared<const HidrawSeam>(Completed(std::move(seam)))) {}

  bool Enumerate(const InterfaceVisitor& visit, uint32_t& error) override {
    DIR* dir = opendir(seam_->classDir.c_str());
    if (dir == nullptr) {
      // Without the hidraw class there are simply no HID interfaces.
      if (errno == ENOENT || errno == ENOTDIR) return true;
      error = static_cast<uint32_t>(errno);
      return false;
    }
    std::vector<InterfaceName> names;
    while (const dirent* entry = readdir(dir)) {
      const long number = InterfaceNumber(entry->d_name);
      if (number >= 0) names.push_back({number, entry->d_name});
    }
    closedir(dir);
    // Numeric order, the order in which the kernel created the interfaces.
    std::sort(names.begin(), names.end(),
              [](const InterfaceName& a, const InterfaceName& b) { return a.number < b.number; });
    for (const InterfaceName& name : names) {
      HidInterfaceInfo info;
      if (!ReadHidIds(seam_->classDir + "/" + name.name + "/device/uevent", info.vendorId,
                      info.productId)) {
        continue;
      }
      info.path = seam_->nodeDir + "/" + name.name;
      // Interfaces we may not read and write (the system keeps some for itself) are skipped.
      const int probe = seam_->open(info.path, O_RDWR | O_CLOEXEC);
      if (probe < 0) continue;
      close(probe);
      if (visit(info) == Visit::kStop) break;
    }
    return true;
  }

  std::unique_ptr<HidDevice> Open(const std::string& path, OpenFailure& failure) override {
    const int fd = seam_->open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      failure.atEvents = false;
      failure.error = static_cast<uint32_t>(errno);
      return nullptr;
    }
    // The interrupt's wake-up, in the poll set beside the device.
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
      failure.atEvents = true;
      failure.error = static_cast<uint32_t>(errno);
      close(fd);
      return nullptr;
    }
    auto device = std::make_unique<HidrawDevice>(fd, wakeFd, seam_);
    uint32_t error = 0;
    if (!device->Start(error)) {
      failure.atEvents = true;
      failure.error = error;
      return nullptr;
    }
    return device;
  }

 private:
  // Shared with every device opened, which may outlive the bus.
  std::shared_ptr<const HidrawSeam> seam_;
};

}  // namespace

std::unique_ptr<HidBus> MakeHidrawBus() {
  return MakeHidrawBus(HidrawSeam{});
}

std::unique_ptr<HidBus> MakeHidrawBus(HidrawSeam seam) {
  return std::make_unique<HidrawBus>(std::move(seam));
}

}  // namespace tarvex::platform
