#include "interface/entry_points.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "interface/export_guard.h"
#include "interface/failure_texts.h"
#include "interface/standard_results.h"

namespace tarvex::interface {
namespace {

using F = J2534Function;

// Runs `call` (the Library's function) and maps its code when the standard mode is on. `facts`
// is asked after the call, which may have opened or closed the device. A failure that left no
// text of its own gets one that names the argument at fault, in both modes.
template <typename Call, typename Facts>
uint32_t Run(Library& library, F function, const char* name, Call&& call, Facts&& facts) noexcept {
  bool standard = false;
  bool returned = false;
  const uint32_t code = GuardedCall(library, name, [&] {
    standard = library.StandardMode();
    const uint64_t textsBefore = library.LastErrorWrites();
    const uint32_t own = call();
    returned = true;
    // An open reads the key again.
    standard = library.StandardModeOn();
    const CallFacts callFacts = facts();
    uint32_t result = own;
    if (standard) {
      const StandardResult mapped = ToStandard(function, own, callFacts);
      if (mapped.lastError != nullptr) library.SetLastErrorText(mapped.lastError);
      result = mapped.code;
    }
    // PassThruGetLastError without a buffer keeps the pending text for the caller's retry.
    if (function != F::kGetLastError && library.LastErrorWrites() == textsBefore) {
      const std::string text = FailureText(function, name, own, result, callFacts);
      if (!text.empty()) library.SetLastErrorText(text.c_str());
    }
    return result;
  });
  // The guard's code for a caught exception is the device-failure code; J2534-1 has ERR_FAILED,
  // with the guard's text in PassThruGetLastError.
  if (standard && !returned) return ERR_FAILED;
  return code;
}

// The facts of a call whose required pointers are `pointers`, by name: the first null one.
CallFacts Pointers(std::initializer_list<std::pair<const char*, const void*>> pointers) {
  CallFacts facts;
  for (const auto& [argument, pointer] : pointers) {
    if (pointer == nullptr) {
      facts.nullPointer = true;
      facts.nullArgument = argument;
      break;
    }
  }
  return facts;
}

CallFacts Channel(uint32_t channelId, uint32_t number = 0, CallFacts facts = {}) {
  facts.channelId = channelId;
  facts.number = number;
  return facts;
}

CallFacts Device(Library& library, uint32_t deviceId, CallFacts facts = {}) {
  facts.deviceId = deviceId;
  facts.wrongDeviceId = library.WrongDeviceId(deviceId);
  return facts;
}

}  // namespace

uint32_t PassThruOpen(Library& library, void* pName, uint32_t* pDeviceID) noexcept {
  return Run(
      library, F::kOpen, "PassThruOpen", [&] { return library.PassThruOpen(pName, pDeviceID); },
      [&] {
        CallFacts facts = Pointers({{"pDeviceID", pDeviceID}});
        facts.settingsRefused = library.SettingsRefused();
        return facts;
      });
}

uint32_t PassThruClose(Library& library, uint32_t DeviceID) noexcept {
  return Run(
      library, F::kClose, "PassThruClose", [&] { return library.PassThruClose(DeviceID); },
      [&] { return Device(library, DeviceID); });
}

uint32_t PassThruConnect(Library& library, uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                         uint32_t BaudRate, uint32_t* pChannelID) noexcept {
  return Run(
      library, F::kConnect, "PassThruConnect",
      [&] { return library.PassThruConnect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID); },
      [&] {
        CallFacts facts = Device(library, DeviceID, Pointers({{"pChannelID", pChannelID}}));
        facts.number = ProtocolID;
        return facts;
      });
}

uint32_t PassThruDisconnect(Library& library, uint32_t ChannelID) noexcept {
  return Run(
      library, F::kDisconnect, "PassThruDisconnect",
      [&] { return library.PassThruDisconnect(ChannelID); }, [&] { return Channel(ChannelID); });
}

uint32_t PassThruReadMsgs(Library& library, uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                          uint32_t* pNumMsgs, uint32_t Timeout) noexcept {
  return Run(
      library, F::kReadMsgs, "PassThruReadMsgs",
      [&] { return library.PassThruReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout); },
      [&] {
        return Channel(ChannelID, Timeout, Pointers({{"pMsg", pMsg}, {"pNumMsgs", pNumMsgs}}));
      });
}

uint32_t PassThruWriteMsgs(Library& library, uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                           uint32_t* pNumMsgs, uint32_t Timeout) noexcept {
  return Run(
      library, F::kWriteMsgs, "PassThruWriteMsgs",
      [&] { return library.PassThruWriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout); },
      [&] {
        return Channel(ChannelID, Timeout, Pointers({{"pMsg", pMsg}, {"pNumMsgs", pNumMsgs}}));
      });
}

uint32_t PassThruStartPeriodicMsg(Library& library, uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                  uint32_t* pMsgID, uint32_t TimeInterval) noexcept {
  return Run(
      library, F::kStartPeriodicMsg, "PassThruStartPeriodicMsg",
      [&] { return library.PassThruStartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); },
      [&] {
        return Channel(ChannelID, TimeInterval, Pointers({{"pMsg", pMsg}, {"pMsgID", pMsgID}}));
      });
}

uint32_t PassThruStopPeriodicMsg(Library& library, uint32_t ChannelID, uint32_t MsgID) noexcept {
  return Run(
      library, F::kStopPeriodicMsg, "PassThruStopPeriodicMsg",
      [&] { return library.PassThruStopPeriodicMsg(ChannelID, MsgID); },
      [&] { return Channel(ChannelID, MsgID); });
}

uint32_t PassThruStartMsgFilter(Library& library, uint32_t ChannelID, uint32_t FilterType,
                                const PASSTHRU_MSG* pMaskMsg, const PASSTHRU_MSG* pPatternMsg,
                                const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID) noexcept {
  return Run(
      library, F::kStartMsgFilter, "PassThruStartMsgFilter",
      [&] {
        return library.PassThruStartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg,
                                              pFlowControlMsg, pFilterID);
      },
      [&] {
        return Channel(
            ChannelID, FilterType,
            Pointers(
                {{"pMaskMsg", pMaskMsg}, {"pPatternMsg", pPatternMsg}, {"pFilterID", pFilterID}}));
      });
}

uint32_t PassThruStopMsgFilter(Library& library, uint32_t ChannelID, uint32_t FilterID) noexcept {
  return Run(
      library, F::kStopMsgFilter, "PassThruStopMsgFilter",
      [&] { return library.PassThruStopMsgFilter(ChannelID, FilterID); },
      [&] { return Channel(ChannelID, FilterID); });
}

uint32_t PassThruSetProgrammingVoltage(Library& library, uint32_t DeviceID, uint32_t PinNumber,
                                       uint32_t Voltage) noexcept {
  return Run(
      library, F::kSetProgrammingVoltage, "PassThruSetProgrammingVoltage",
      [&] { return library.PassThruSetProgrammingVoltage(DeviceID, PinNumber, Voltage); },
      [] { return CallFacts{}; });
}

uint32_t PassThruReadVersion(Library& library, uint32_t DeviceID, char* pFirmwareVersion,
                             char* pDllVersion, char* pApiVersion) noexcept {
  return Run(
      library, F::kReadVersion, "PassThruReadVersion",
      [&] {
        return library.PassThruReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
      },
      [&] {
        return Device(library, DeviceID,
                      Pointers({{"pFirmwareVersion", pFirmwareVersion},
                                {"pDllVersion", pDllVersion},
                                {"pApiVersion", pApiVersion}}));
      });
}

uint32_t PassThruGetLastError(Library& library, char* pErrorDescription) noexcept {
  return Run(
      library, F::kGetLastError, "PassThruGetLastError",
      [&] { return library.PassThruGetLastError(pErrorDescription); },
      [&] {
        return Pointers({{"pErrorDescription", pErrorDescription}});
      });
}

uint32_t PassThruIoctl(Library& library, uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                       void* pOutput) noexcept {
  return Run(
      library, F::kIoctl, "PassThruIoctl",
      [&] { return library.PassThruIoctl(ChannelID, IoctlID, pInput, pOutput); },
      [&] { return Channel(ChannelID, IoctlID); });
}

}  // namespace tarvex::interface
