// Where the relay finds the device: a serial line carried over TCP (an emulator's serial port,
// "HOST:PORT") or a serial port of this machine (a board behind a USB-serial adapter,
// "serial:PATH[,BAUD]").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::sim {

// The board's line runs at this rate (docs/firmware.md).
constexpr uint32_t kDefaultBaud = 115200;

struct RelayDevice {
  std::string host;  // the TCP form
  uint16_t port = 0;
  std::string serialPath;  // the serial form, when not empty
  uint32_t baud = kDefaultBaud;
};

// Reads the value of --relay; false with a one-line reason. The text is the user's: nothing in
// it is trusted, and the reason quotes at most a few dozen of its characters.
bool ParseRelayDevice(std::string_view text, RelayDevice& out, std::string& problem);

// True for the rates a serial port is set to (the POSIX and Linux termios speeds from 1200 up).
bool IsSupportedBaud(uint32_t baud);

}  // namespace tarvex::sim
