// The fourteen exported J2534 functions: one-line shims onto the process-wide Library, each
// through its entry point (the exception guard and the standard mode's result codes).
#include "interface/entry_points.h"
#include "interface/library.h"
#include "process_library.h"
#include "tarvex/j2534.h"

namespace {

template <typename Call>
uint32_t Shim(Call&& call) noexcept {
  try {
    return call(tarvex::ProcessLibrary());
  } catch (...) {
    return TARVEX_DEVICE_FAILED;  // the library itself could not be built: no text to leave
  }
}

}  // namespace

extern "C" {

PTEXPORT uint32_t PTAPI PassThruOpen(void* pName, uint32_t* pDeviceID) {
  return Shim(
      [&](tarvex::Library& l) { return tarvex::interface::PassThruOpen(l, pName, pDeviceID); });
}

PTEXPORT uint32_t PTAPI PassThruClose(uint32_t DeviceID) {
  return Shim([&](tarvex::Library& l) { return tarvex::interface::PassThruClose(l, DeviceID); });
}

PTEXPORT uint32_t PTAPI PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                        uint32_t BaudRate, uint32_t* pChannelID) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruConnect(l, DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
  });
}

PTEXPORT uint32_t PTAPI PassThruDisconnect(uint32_t ChannelID) {
  return Shim(
      [&](tarvex::Library& l) { return tarvex::interface::PassThruDisconnect(l, ChannelID); });
}

PTEXPORT uint32_t PTAPI PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                         uint32_t Timeout) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruReadMsgs(l, ChannelID, pMsg, pNumMsgs, Timeout);
  });
}

PTEXPORT uint32_t PTAPI PassThruWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                          uint32_t* pNumMsgs, uint32_t Timeout) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruWriteMsgs(l, ChannelID, pMsg, pNumMsgs, Timeout);
  });
}

PTEXPORT uint32_t PTAPI PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                                 uint32_t* pMsgID, uint32_t TimeInterval) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruStartPeriodicMsg(l, ChannelID, pMsg, pMsgID, TimeInterval);
  });
}

PTEXPORT uint32_t PTAPI PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruStopPeriodicMsg(l, ChannelID, MsgID);
  });
}

PTEXPORT uint32_t PTAPI PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                               const PASSTHRU_MSG* pMaskMsg,
                                               const PASSTHRU_MSG* pPatternMsg,
                                               const PASSTHRU_MSG* pFlowControlMsg,
                                               uint32_t* pFilterID) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruStartMsgFilter(l, ChannelID, FilterType, pMaskMsg,
                                                     pPatternMsg, pFlowControlMsg, pFilterID);
  });
}

PTEXPORT uint32_t PTAPI PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruStopMsgFilter(l, ChannelID, FilterID);
  });
}

PTEXPORT uint32_t PTAPI PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber,
                                                      uint32_t Voltage) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruSetProgrammingVoltage(l, DeviceID, PinNumber, Voltage);
  });
}

PTEXPORT uint32_t PTAPI PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion,
                                            char* pDllVersion, char* pApiVersion) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruReadVersion(l, DeviceID, pFirmwareVersion, pDllVersion,
                                                  pApiVersion);
  });
}

PTEXPORT uint32_t PTAPI PassThruGetLastError(char* pErrorDescription) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruGetLastError(l, pErrorDescription);
  });
}

PTEXPORT uint32_t PTAPI PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                      void* pOutput) {
  return Shim([&](tarvex::Library& l) {
    return tarvex::interface::PassThruIoctl(l, ChannelID, IoctlID, pInput, pOutput);
  });
}

}  // extern "C"
