// The fourteen exported J2534 functions: one-line shims onto the process-wide Library, each
// through the guard that keeps exceptions from reaching the C caller.
#include "interface/export_guard.h"
#include "interface/library.h"
#include "tarvex/j2534.h"

namespace {

template <typename Call>
uint32_t Shim(const char* function, Call&& call) noexcept {
  try {
    tarvex::Library& library = tarvex::ProcessLibrary();
    return tarvex::interface::GuardedCall(library, function, [&] { return call(library); });
  } catch (...) {
    return TARVEX_DEVICE_FAILED;  // the library itself could not be built: no text to leave
  }
}

}  // namespace

extern "C" {

PTEXPORT uint32_t PTAPI PassThruOpen(void* pName, uint32_t* pDeviceID) {
  return Shim("PassThruOpen", [&](tarvex::Library& l) { return l.PassThruOpen(pName, pDeviceID); });
}

PTEXPORT uint32_t PTAPI PassThruClose(uint32_t DeviceID) {
  return Shim("PassThruClose", [&](tarvex::Library& l) { return l.PassThruClose(DeviceID); });
}

PTEXPORT uint32_t PTAPI PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                        uint32_t BaudRate, uint32_t* pChannelID) {
  return Shim("PassThruConnect", [&](tarvex::Library& l) {
    return l.PassThruConnect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
  });
}

PTEXPORT uint32_t PTAPI PassThruDisconnect(uint32_t ChannelID) {
  return Shim("PassThruDisconnect",
              [&](tarvex::Library& l) { return l.PassThruDisconnect(ChannelID); });
}

PTEXPORT uint32_t PTAPI PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                         uint32_t Timeout) {
  return Shim("PassThruReadMsgs", [&](tarvex::Library& l) {
    return l.PassThruReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
  });
}

PTEXPORT uint32_t PTAPI PassThruWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                          uint32_t* pNumMsgs, uint32_t Timeout) {
  return Shim("PassThruWriteMsgs", [&](tarvex::Library& l) {
    return l.PassThruWriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
  });
}

PTEXPORT uint32_t PTAPI PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                                 uint32_t* pMsgID, uint32_t TimeInterval) {
  return Shim("PassThruStartPeriodicMsg", [&](tarvex::Library& l) {
    return l.PassThruStartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval);
  });
}

PTEXPORT uint32_t PTAPI PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  return Shim("PassThruStopPeriodicMsg",
              [&](tarvex::Library& l) { return l.PassThruStopPeriodicMsg(ChannelID, MsgID); });
}

PTEXPORT uint32_t PTAPI PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                               const PASSTHRU_MSG* pMaskMsg,
                                               const PASSTHRU_MSG* pPatternMsg,
                                               const PASSTHRU_MSG* pFlowControlMsg,
                                               uint32_t* pFilterID) {
  return Shim("PassThruStartMsgFilter", [&](tarvex::Library& l) {
    return l.PassThruStartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg,
                                    pFilterID);
  });
}

PTEXPORT uint32_t PTAPI PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  return Shim("PassThruStopMsgFilter",
              [&](tarvex::Library& l) { return l.PassThruStopMsgFilter(ChannelID, FilterID); });
}

PTEXPORT uint32_t PTAPI PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber,
                                                      uint32_t Voltage) {
  return Shim("PassThruSetProgrammingVoltage", [&](tarvex::Library& l) {
    return l.PassThruSetProgrammingVoltage(DeviceID, PinNumber, Voltage);
  });
}

PTEXPORT uint32_t PTAPI PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion,
                                            char* pDllVersion, char* pApiVersion) {
  return Shim("PassThruReadVersion", [&](tarvex::Library& l) {
    return l.PassThruReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
  });
}

PTEXPORT uint32_t PTAPI PassThruGetLastError(char* pErrorDescription) {
  return Shim("PassThruGetLastError",
              [&](tarvex::Library& l) { return l.PassThruGetLastError(pErrorDescription); });
}

PTEXPORT uint32_t PTAPI PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                      void* pOutput) {
  return Shim("PassThruIoctl", [&](tarvex::Library& l) {
    return l.PassThruIoctl(ChannelID, IoctlID, pInput, pOutput);
  });
}

}  // extern "C"
