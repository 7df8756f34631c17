#include "interface/entry_points.h"

#include "interface/export_guard.h"
#include "interface/standard_results.h"

namespace tarvex::interface {
namespace {

using F = J2534Function;

// Runs `call` (the Library's function) and maps its code when the standard mode is on. `facts`
// is asked after the call, which may have opened or closed the device.
template <typename Call, typename Facts>
uint32_t Run(Library& library, F function, const char* name, Call&& call, Facts&& facts) noexcept {
  bool standard = false;
  bool returned = false;
  const uint32_t code = GuardedCall(library, name, [&] {
    standard = library.StandardMode();
    const uint32_t own = call();
    returned = true;
    // An open reads the key again.
    standard = library.StandardModeOn();
    if (!standard) return own;
    const StandardResult result = ToStandard(function, own, facts());
    if (result.lastError != nullptr) library.SetLastErrorText(result.lastError);
    return result.code;
  });
  // The guard's code for a caught exception is the device-failure code; J2534-1 has ERR_FAILED,
  // with the guard's text in PassThruGetLastError.
  if (standard && !returned) return ERR_FAILED;
  return code;
}

CallFacts NullPointer(bool isNull) {
  CallFacts facts;
  facts.nullPointer = isNull;
  return facts;
}

}  // namespace

uint32_t PassThruOpen(Library& library, void* pName, uint32_t* pDeviceID) noexcept {
  return Run(
      library, F::kOpen, "PassThruOpen", [&] { return library.PassThruOpen(pName, pDeviceID); },
      [&] {
        CallFacts facts = NullPointer(pDeviceID == nullptr);
        facts.settingsRefused = library.SettingsRefused();
        return facts;
      });
}

uint32_t PassThruClose(Library& library, uint32_t DeviceID) noexcept {
  return Run(
      library, F::kClose, "PassThruClose", [&] { return library.PassThruClose(DeviceID); },
      [&] {
        CallFacts facts;
        facts.wrongDeviceId = library.WrongDeviceId(DeviceID);
        return facts;
      });
}

uint32_t PassThruConnect(Library& library, uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                         uint32_t BaudRate, uint32_t* pChannelID) noexcept {
  return Run(
      library, F::kConnect, "PassThruConnect",
      [&] { return library.PassThruConnect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID); },
      [&] {
        CallFacts facts = NullPointer(pChannelID == nullptr);
        facts.wrongDeviceId = library.WrongDeviceId(DeviceID);
        return facts;
      });
}

uint32_t PassThruDisconnect(Library& library, uint32_t ChannelID) noexcept {
  return Run(
      library, F::kDisconnect, "PassThruDisconnect",
      [&] { return library.PassThruDisconnect(ChannelID); }, [] { return CallFacts{}; });
}

uint32_t PassThruReadMsgs(Library& library, uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                          uint32_t* pNumMsgs, uint32_t Timeout) noexcept {
  return Run(
      library, F::kReadMsgs, "PassThruReadMsgs",
      [&] { return library.PassThruReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout); },
      [&] { return NullPointer(pMsg == nullptr || pNumMsgs == nullptr); });
}

uint32_t PassThruWriteMsgs(Library& library, uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                           uint32_t* pNumMsgs, uint32_t Timeout) noexcept {
  return Run(
      library, F::kWriteMsgs, "PassThruWriteMsgs",
      [&] { return library.PassThruWriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout); },
      [&] { return NullPointer(pMsg == nullptr || pNumMsgs == nullptr); });
}

uint32_t PassThruStartPeriodicMsg(Library& library, uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                  uint32_t* pMsgID, uint32_t TimeInterval) noexcept {
  return Run(
      library, F::kStartPeriodicMsg, "PassThruStartPeriodicMsg",
      [&] { return library.PassThruStartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); },
      [&] { return NullPointer(pMsg == nullptr || pMsgID == nullptr); });
}

uint32_t PassThruStopPeriodicMsg(Library& library, uint32_t ChannelID, uint32_t MsgID) noexcept {
  return Run(
      library, F::kStopPeriodicMsg, "PassThruStopPeriodicMsg",
      [&] { return library.PassThruStopPeriodicMsg(ChannelID, MsgID); },
      [] { return CallFacts{}; });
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
        return NullPointer(pMaskMsg == nullptr || pPatternMsg == nullptr || pFilterID == nullptr);
      });
}

uint32_t PassThruStopMsgFilter(Library& library, uint32_t ChannelID, uint32_t FilterID) noexcept {
  return Run(
      library, F::kStopMsgFilter, "PassThruStopMsgFilter",
      [&] { return library.PassThruStopMsgFilter(ChannelID, FilterID); },
      [] { return CallFacts{}; });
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
        CallFacts facts = NullPointer(pFirmwareVersion == nullptr || pDllVersion == nullptr ||
                                      pApiVersion == nullptr);
        facts.wrongDeviceId = library.WrongDeviceId(DeviceID);
        return facts;
      });
}

uint32_t PassThruGetLastError(Library& library, char* pErrorDescription) noexcept {
  return Run(
      library, F::kGetLastError, "PassThruGetLastError",
      [&] { return library.PassThruGetLastError(pErrorDescription); },
      [&] { return NullPointer(pErrorDescription == nullptr); });
}

uint32_t PassThruIoctl(Library& library, uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                       void* pOutput) noexcept {
  return Run(
      library, F::kIoctl, "PassThruIoctl",
      [&] { return library.PassThruIoctl(ChannelID, IoctlID, pInput, pOutput); },
      [] { return CallFacts{}; });
}

}  // namespace tarvex::interface
