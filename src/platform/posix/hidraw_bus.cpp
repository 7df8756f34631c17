// Linux hidraw: the interfaces under /sys/class/hidraw, their ids from HID_ID in the uevent of
// the parent HID device, and report I/O on /dev/hidrawN with poll.
#include "platform/posix/hidraw_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tarvex::platform {
namespace {

constexpr char kClassDir[] = "/sys/class/hidraw";
constexpr char kDevDir[] = "/dev/";
constexpr char kNamePrefix[] = "hidraw";

// Errors by which hidraw and the USB stack say that the device has left. hidraw answers reads
// of a removed device with EIO and its writes with ENODEV; EBADF is a handle no longer valid.
bool MeansDeviceGone(int error) {
  switch (error) {
    case ENODEV:
    case ENXIO:
    case EPIPE:
    case ESHUTDOWN:
    case EIO:
    case EBADF:
      return true;
    default:
      return false;
  }
}

uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int RemainingMs(uint64_t deadline) {
  const uint64_t now = MonotonicMs();
  return now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 1u << 30));
}

IoResult Failed(int error, bool refusedAtOnce) {
  IoResult result;
  result.status = IoStatus::kFailed;
  result.refusedAtOnce = refusedAtOnce;
  result.error = static_cast<uint32_t>(error);
  result.deviceGone = MeansDeviceGone(error);
  return result;
}

// The number N of "hidrawN", or -1 for any other name.
long InterfaceNumber(const char* name) {
  const size_t prefix = sizeof kNamePrefix - 1;
  if (std::strncmp(name, kNamePrefix, prefix) != 0) return -1;
  const char* digits = name + prefix;
  if (*digits < '0' || *digits > '9') return -1;
  char* end = nullptr;
  const long number = std::strtol(digits, &end, 10);
  return *end == '\0' ? number : -1;
}

// Reads HID_ID=BUS:VENDOR:PRODUCT (hexadecimal) from a uevent file of at most a few KiB.
bool ReadHidIds(const std::string& ueventPath, uint16_t& vendorId, uint16_t& productId) {
  FILE* file = std::fopen(ueventPath.c_str(), "re");
  if (file == nullptr) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    if (std::sscanf(line, "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) {
      vendorId = static_cast<uint16_t>(vendor);
      productId = static_cast<uint16_t>(product);
      found = vendor <= 0xFFFF && product <= 0xFFFF;
    }
  }
  std::fclose(file);
  return found;
}

class HidrawDevice final : public HidDevice {
 public:
  HidrawDevice(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  ~HidrawDevice() override {
    close(fd_);
    close(wakeFd_);
  }
  HidrawDevice(const HidrawDevice&) = delete;
  HidrawDevice& operator=(const HidrawDevice&) = delete;

  IoResult WriteReport(const uint8_t (&report)[kOutputReportSize], uint32_t timeoutMs) override {
    const uint64_t deadline = MonotonicMs() + timeoutMs;
    bool waited = false;
    for (;;) {
      // hidraw takes the report id as the first byte and drops it for unnumbered reports.
      const ssize_t written = write(fd_, report, sizeof report);
      if (written >= 0) {
        IoResult result;
        result.status = IoStatus::kOk;
        return result;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Failed(errno, true);
      // The device is busy: wait for room, bounded by the caller's timeout.
      const int wait = RemainingMs(deadline);
      pollfd entry{fd_, POLLOUT, 0};
      const int ready = waited && wait == 0 ? 0 : poll(&entry, 1, wait);
      waited = true;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Failed(errno, false);
      if (ready == 0) {
        IoResult result;
        result.status = IoStatus::kTimeout;
        result.error = ETIMEDOUT;
        return result;
      }
      if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Failed(ENODEV, false);
    }
  }

  IoResult ReadReport(uint8_t (&report)[kInputReportSize], uint32_t timeoutMs) override {
    const uint64_t deadline = MonotonicMs() + timeoutMs;
    bool waited = false;
    IoResult result;
    for (;;) {
      const ssize_t got = read(fd_, report, sizeof report);
      if (got >= 0) {
        DrainWake();
        result.status = IoStatus::kOk;
        result.got = static_cast<size_t>(got);
        return result;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        const int error = errno;
        DrainWake();
        return Failed(error, true);
      }
      const int wait = RemainingMs(deadline);
      // Once the time is up, stop even if poll keeps calling the device readable.
      if (waited && wait == 0) break;
      pollfd entries[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      const int ready = poll(entries, 2, wait);
      waited = true;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        const int error = errno;
        DrainWake();
        return Failed(error, false);
      }
      // A report that arrived is taken even when interrupted: nothing is lost.
      if ((entries[0].revents & POLLIN) != 0) continue;
      if ((entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        DrainWake();
        return Failed(ENODEV, false);
      }
      if (ready == 0 || (entries[1].revents & POLLIN) != 0) break;
    }
    DrainWake();
    std::memset(report, 0, sizeof report);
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
  // An interrupt lasts until the read it cut short (or the next one) returns.
  void DrainWake() {
    uint64_t count = 0;
    while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

  int fd_;
  int wakeFd_;
};

class HidrawBus final : public HidBus {
 public:
  bool Enumerate(const InterfaceVisitor& visit, uint32_t& error) override {
    DIR* dir = opendir(kClassDir);
    if (dir == nullptr) {
      // Without the hidraw class there are simply no HID interfaces.
      if (errno == ENOENT || errno == ENOTDIR) return true;
      error = static_cast<uint32_t>(errno);
      return false;
    }
    std::vector<long> numbers;
    while (const dirent* entry = readdir(dir)) {
      const long number = InterfaceNumber(entry->d_name);
      if (number >= 0) numbers.push_back(number);
    }
    closedir(dir);
    // Numeric order, the order in which the kernel created the interfaces.
    std::sort(numbers.begin(), numbers.end());
    for (const long number : numbers) {
      const std::string name = kNamePrefix + std::to_string(number);
      HidInterfaceInfo info;
      if (!ReadHidIds(std::string(kClassDir) + "/" + name + "/device/uevent", info.vendorId,
                      info.productId)) {
        continue;
      }
      info.path = kDevDir + name;
      // Interfaces we may not read and write (the system keeps some for itself) are skipped.
      const int probe = open(info.path.c_str(), O_RDWR | O_CLOEXEC);
      if (probe < 0) continue;
      close(probe);
      if (visit(info) == Visit::kStop) break;
    }
    return true;
  }

  std::unique_ptr<HidDevice> Open(const std::string& path, OpenFailure& failure) override {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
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
    return std::make_unique<HidrawDevice>(fd, wakeFd);
  }
};

}  // namespace

std::unique_ptr<HidBus> MakeHidrawBus() {
  return std::make_unique<HidrawBus>();
}

}  // namespace tarvex::platform
