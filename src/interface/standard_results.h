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

// What the library's code alone does not tell.
struct CallFacts {
  // A pointer argument the function needs is null (0x02 covers both that and a bad channel).
  bool nullPointer = false;
  // The device is open and the call named another DeviceID (0x0B covers that and "not open").
  bool wrongDeviceId = false;
  // PassThruOpen refused the settings before it looked for a device (its own text stands).
  bool settingsRefused = false;
};

struct StandardResult {
  uint32_t code = 0;
  // For ERR_FAILED, which J2534-1 explains through PassThruGetLastError: the text to leave there.
  const char* lastError = nullptr;
};

StandardResult ToStandard(J2534Function function, uint32_t ownCode, const CallFacts& facts);

}  // namespace tarvex::interface
