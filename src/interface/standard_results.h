// The result codes of the standard mode ([J2534] Standard=1). Every function keeps returning the
// library's own code; this maps it, with what the call says about its arguments, to the code
// J2534-1 04.04 gives the same situation.
#pragma once

#include <cstdint>

namespace tarvex::interface {

enum class J2534Function {
  kOpen,
  kClose,
  kConnect,
  kDisconnect,
  kReadMsgs,
  kWriteMsgs,
  kStartPeriodicMsg,
  kStopPeriodicMsg,
  kStartMsgFilter,
  kStopMsgFilter,
  kSetProgrammingVoltage,
  kReadVersion,
  kGetLastError,
  kIoctl,
};

// A J2534-1 code that only the standard mode returns, from inside a function. Marked, because
// several of these numbers mean something else in the library's own table: the mapping passes a
// marked code on as it is.
inline constexpr uint32_t kJ2534CodeMark = 0x80000000u;
constexpr uint32_t J2534Code(uint32_t code) {
  return kJ2534CodeMark | code;
}

// What the library's code alone does not tell.
struct CallFacts {
  // A pointer argument the function needs is null (0x02 covers both that and a bad channel).
  bool nullPointer = false;
  // Its name, for the PassThruGetLastError text.
  const char* nullArgument = nullptr;
  // The device is open and the call named another DeviceID (0x0B covers that and "not open").
  bool wrongDeviceId = false;
  // PassThruOpen refused the settings before it looked for a device (its own text stands).
  bool settingsRefused = false;
  // The arguments the PassThruGetLastError text of a failure names (those the function has).
  uint32_t deviceId = 0;
  uint32_t channelId = 0;
  // ProtocolID, FilterID, MsgID, IoctlID, TimeInterval or Timeout: the function's one other
  // number that a failure can be about.
  uint32_t number = 0;
};

struct StandardResult {
  uint32_t code = 0;
  // For ERR_FAILED, which J2534-1 explains through PassThruGetLastError: the text to leave there.
  const char* lastError = nullptr;
};

StandardResult ToStandard(J2534Function function, uint32_t ownCode, const CallFacts& facts);

}  // namespace tarvex::interface
