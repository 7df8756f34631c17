#include "device/core/elm_at_commands.h"

namespace tarvex::device {
namespace {

enum class Shape : uint8_t {
  kNone,      // nothing behind the name
  kBit,       // 0 or 1
  kHex,       // minDigits to maxDigits hex digits
  kProtocol,  // h or Ah, h up to kLastProtocol
  kAdaptive,  // 0, 1 or 2
  kFilter,    // nothing, 3 or 8 hex digits, X for any digit
};

struct Entry {
  char name[5];
  AtCommand command;
  Shape shape;
  uint8_t minDigits;
  uint8_t maxDigits;
};

constexpr AtCommand kAccepted = AtCommand::kAccepted;

// A name may be the start of another (D, DP, DPN): the argument's shape tells them apart.
constexpr Entry kCommands[] = {
    {"Z", AtCommand::kReset, Shape::kNone, 0, 0},
    {"WS", AtCommand::kReset, Shape::kNone, 0, 0},
    {"D", AtCommand::kDefaults, Shape::kNone, 0, 0},
    {"I", AtCommand::kIdentify, Shape::kNone, 0, 0},
    {"@1", AtCommand::kDescription, Shape::kNone, 0, 0},
    {"RV", AtCommand::kVoltage, Shape::kNone, 0, 0},
    {"E", AtCommand::kEcho, Shape::kBit, 0, 0},
    {"L", AtCommand::kLineFeeds, Shape::kBit, 0, 0},
    {"S", AtCommand::kSpaces, Shape::kBit, 0, 0},
    {"H", AtCommand::kHeaders, Shape::kBit, 0, 0},
    {"CAF", AtCommand::kAutoFormat, Shape::kBit, 0, 0},
    {"SH", AtCommand::kSetHeader, Shape::kHex, 3, 3},
    {"SP", AtCommand::kSetProtocol, Shape::kProtocol, 0, 0},
    {"TP", AtCommand::kSetProtocol, Shape::kProtocol, 0, 0},
    {"DP", AtCommand::kDescribeProtocol, Shape::kNone, 0, 0},
    {"DPN", AtCommand::kProtocolNumber, Shape::kNone, 0, 0},
    {"CRA", AtCommand::kReceiveFilter, Shape::kFilter, 0, 0},
    // Timing, adapter and bus settings of a real adapter: nothing to change here.
    {"AT", kAccepted, Shape::kAdaptive, 0, 0},
    {"ST", kAccepted, Shape::kHex, 1, 2},
    {"M", kAccepted, Shape::kBit, 0, 0},
    {"D", kAccepted, Shape::kBit, 0, 0},
    {"R", kAccepted, Shape::kBit, 0, 0},
    {"V", kAccepted, Shape::kBit, 0, 0},
    {"KW", kAccepted, Shape::kBit, 0, 0},
    {"CFC", kAccepted, Shape::kBit, 0, 0},
    {"CSM", kAccepted, Shape::kBit, 0, 0},
    {"AL", kAccepted, Shape::kNone, 0, 0},
    {"NL", kAccepted, Shape::kNone, 0, 0},
    {"AR", kAccepted, Shape::kNone, 0, 0},
    {"PC", kAccepted, Shape::kNone, 0, 0},
    {"FE", kAccepted, Shape::kNone, 0, 0},
    {"BI", kAccepted, Shape::kNone, 0, 0},
    {"SI", kAccepted, Shape::kNone, 0, 0},
    {"FI", kAccepted, Shape::kNone, 0, 0},
    {"SS", kAccepted, Shape::kNone, 0, 0},
    {"SW", kAccepted, Shape::kHex, 2, 2},
    {"IB", kAccepted, Shape::kHex, 2, 2},
    {"IIA", kAccepted, Shape::kHex, 2, 2},
    {"SR", kAccepted, Shape::kHex, 2, 2},
    {"RA", kAccepted, Shape::kHex, 2, 2},
    {"CP", kAccepted, Shape::kHex, 2, 2},
    {"CEA", kAccepted, Shape::kHex, 0, 2},
    {"CV", kAccepted, Shape::kHex, 4, 4},
    {"CF", kAccepted, Shape::kHex, 3, 8},
    {"CM", kAccepted, Shape::kHex, 3, 8},
    {"WM", kAccepted, Shape::kHex, 2, 12},
    {"FCSH", kAccepted, Shape::kHex, 3, 3},
    {"FCSD", kAccepted, Shape::kHex, 2, 10},
    {"FCSM", kAccepted, Shape::kHex, 1, 1},
};

constexpr const char* kProtocolNames[kLastProtocol + 1] = {
    "AUTO",
    "SAE J1850 PWM",
    "SAE J1850 VPW",
    "ISO 9141-2",
    "ISO 14230-4 (KWP 5BAUD)",
    "ISO 14230-4 (KWP FAST)",
    "ISO 15765-4 (CAN 11/500)",
    "ISO 15765-4 (CAN 29/500)",
    "ISO 15765-4 (CAN 11/250)",
    "ISO 15765-4 (CAN 29/250)",
    "SAE J1939 (CAN 29/250)",
    "USER1 (CAN 11/125)",
    "USER2 (CAN 11/50)",
};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool AllHex(const char* text, size_t length, bool anyDigit) {
  for (size_t i = 0; i < length; ++i) {
    if (!IsHex(text[i]) && !(anyDigit && text[i] == 'X')) return false;
  }
  return true;
}

bool Fits(const Entry& entry, const char* arg, size_t length) {
  switch (entry.shape) {
    case Shape::kNone:
      return length == 0;
    case Shape::kBit:
      return length == 1 && (arg[0] == '0' || arg[0] == '1');
    case Shape::kAdaptive:
      return length == 1 && arg[0] >= '0' && arg[0] <= '2';
    case Shape::kHex:
      return length >= entry.minDigits && length <= entry.maxDigits && AllHex(arg, length, false);
    case Shape::kProtocol: {
      if (length == 2 && arg[0] == 'A') {
        ++arg;
        --length;
      }
      return length == 1 && IsHex(arg[0]) && (arg[0] <= '9' || arg[0] <= 'A' + kLastProtocol - 10);
    }
    case Shape::kFilter:
      return (length == 0 || length == 3 || length == 8) && AllHex(arg, length, true);
  }
  return false;
}

}  // namespace

bool FindAtCommand(const char* at, size_t length, AtMatch& out) {
  for (const Entry& entry : kCommands) {
    size_t n = 0;
    while (entry.name[n] != '\0' && n < length && at[n] == entry.name[n]) ++n;
    if (entry.name[n] != '\0') continue;
    if (!Fits(entry, at + n, length - n)) continue;
    out.command = entry.command;
    out.argument = at + n;
    out.argumentLength = length - n;
    return true;
  }
  return false;
}

const char* ProtocolName(uint8_t protocol) {
  return protocol <= kLastProtocol ? kProtocolNames[protocol] : "?";
}

}  // namespace tarvex::device
