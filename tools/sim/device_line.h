// The relay's line to the device, opened and reopened by the relay: a TCP connection to an
// emulator's serial port, or a serial port of this machine. Either moves the line's bytes as
// they come; the relay frames them. Every wait is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/tcp/socket_shim.h"

namespace tarvex::sim {

class DeviceLine {
 public:
  enum class Received { kBytes, kNothing, kGone };

  virtual ~DeviceLine() = default;

  // "127.0.0.1:5555", "/dev/ttyUSB0": how the log names the device.
  virtual const std::string& Name() const = 0;
  // Opens the line; false with a one-line reason.
  virtual bool Open(std::string& problem) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // What a wait for input watches beside the library's socket (a socket, or on POSIX the
  // port's file descriptor). Only while open.
  virtual platform::net::SocketHandle WaitHandle() const = 0;
  // Takes what the line holds, at most `capacity` bytes, without waiting.
  virtual Received Receive(uint8_t* data, size_t capacity, size_t& count) = 0;
  // Sends every byte, waiting a bounded time for room; false when the line takes none.
  virtual bool Send(const uint8_t* data, size_t length) = 0;
};

// A device on a serial line served over TCP at `endpoint`.
std::unique_ptr<DeviceLine> MakeTcpDeviceLine(const platform::net::Endpoint& endpoint);

// A device on the serial port at `path`, in raw mode at `baud` (8N1, no flow control). Null
// where the build has no serial ports (Windows).
std::unique_ptr<DeviceLine> MakeSerialDeviceLine(const std::string& path, uint32_t baud);

}  // namespace tarvex::sim
