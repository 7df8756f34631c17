// A serial port in raw mode: no echo, no line editing, no translation of carriage returns, no
// signals from control bytes, no software flow control, so that every byte of a frame arrives
// as it was sent.
#include "device_line.h"
#include "platform/tcp/socket_shim.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#endif

namespace tarvex::sim {

#ifndef _WIN32
namespace {

// A frame of 66 bytes takes 550 ms at 1200 baud: room enough for the slowest rate.
constexpr int kSendWaitMs = 2000;

struct Speed {
  uint32_t baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {1200, B1200},     {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},   {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400}, {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600}, {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
};

std::string SystemText(int code) {
  return platform::net::ErrorText(static_cast<uint32_t>(code));
}

class SerialDeviceLine final : public DeviceLine {
 public:
  SerialDeviceLine(std::string path, uint32_t baud) : path_(std::move(path)), baud_(baud) {}
  ~SerialDeviceLine() override { Close(); }

  const std::string& Name() const override { return path_; }

  bool Open(std::string& problem) override {
    Close();
    speed_t speed = 0;
    for (const Speed& s : kSpeeds) {
      if (s.baud == baud_) speed = s.code;
    }
    if (speed == 0) {
      problem = "device " + path_ + ": " + std::to_string(baud_) + " is not a baud rate";
      return false;
    }
    // Non-blocking: an open that waits for a modem's carrier would never return.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      problem = "cannot open " + path_ + ": " + SystemText(errno);
      return false;
    }
    fd_ = fd;
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
      problem = path_ + " is not a serial port: " + SystemText(errno);
      Close();
      return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    // One byte makes a read return; with O_NONBLOCK an empty port answers EAGAIN, and a read of
    // nothing means the port hung up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    termios applied{};
    errno = 0;
    if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &settings) != 0 || ::tcgetattr(fd_, &applied) != 0 ||
        ::cfgetospeed(&applied) != speed) {
      problem = "cannot set " + path_ + " to " + std::to_string(baud_) + " baud: " +
                (errno != 0 ? SystemText(errno) : std::string("the port keeps its own rate"));
      Close();
      return false;
    }
    // One program at a time on the port: another's bytes would break the frames.
    ::ioctl(fd_, TIOCEXCL);
    // Bytes from before the open belong to nobody.
    ::tcflush(fd_, TCIOFLUSH);
    return true;
  }

  bool IsOpen() const override { return fd_ >= 0; }

  void Close() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

  platform::net::SocketHandle WaitHandle() const override { return fd_; }

  Received Receive(uint8_t* data, size_t capacity, size_t& count) override {
    const ssize_t n = ::read(fd_, data, capacity);
    if (n > 0) {
      count = static_cast<size_t>(n);
      return Received::kBytes;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Received::kNothing;
    // 0: the port hung up (an adapter pulled out); EIO: its other end is gone.
    return Received::kGone;
  }

  bool Send(const uint8_t* data, size_t length) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendWaitMs);
    size_t sent = 0;
    while (sent < length) {
      const ssize_t n = ::write(fd_, data + sent, length - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
  }

 private:
  const std::string path_;
  const uint32_t baud_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<DeviceLine> MakeSerialDeviceLine(const std::string& path, uint32_t baud) {
  return std::make_unique<SerialDeviceLine>(path, baud);
}
#else
std::unique_ptr<DeviceLine> MakeSerialDeviceLine(const std::string&, uint32_t) {
  return nullptr;
}
#endif

}  // namespace tarvex::sim
