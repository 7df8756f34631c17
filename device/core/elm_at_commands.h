// The AT commands the interpreter knows, and the shape of the argument each takes. The line
// reaches this table without "AT", without spaces and in upper case; an AT command it does not
// find, or whose argument has the wrong shape, is answered "?" as an ELM327 does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device {

enum class AtCommand : uint8_t {
  kReset,             // Z, WS: the defaults and the banner
  kDefaults,          // D
  kIdentify,          // I
  kDescription,       // @1
  kVoltage,           // RV
  kEcho,              // E0/E1
  kLineFeeds,         // L0/L1
  kSpaces,            // S0/S1
  kHeaders,           // H0/H1
  kAutoFormat,        // CAF0/CAF1
  kSetHeader,         // SH hhh
  kSetProtocol,       // SP h, SP Ah, TP h, TP Ah
  kDescribeProtocol,  // DP
  kProtocolNumber,    // DPN
  kReceiveFilter,     // CRA, CRA hhh (X for any digit), CRA hhhhhhhh
  kAccepted,          // known and answered "OK", with nothing to change in a simulated vehicle
};

struct AtMatch {
  AtCommand command = AtCommand::kAccepted;
  // The argument: the characters behind the command's name.
  const char* argument = nullptr;
  size_t argumentLength = 0;
};

// `at` is the command behind "AT", `length` characters. False when no command of the table
// takes it.
bool FindAtCommand(const char* at, size_t length, AtMatch& out);

// The protocol's name as ATDP shows it; protocols are 0 (automatic) to 0xC.
const char* ProtocolName(uint8_t protocol);
inline constexpr uint8_t kLastProtocol = 0xC;
// ISO 15765-4, CAN 11-bit ids at 500 kbit/s: the one the vehicle speaks.
inline constexpr uint8_t kVehicleProtocol = 6;

}  // namespace tarvex::device
