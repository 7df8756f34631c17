// The fourteen exported J2534 functions: one-line shims onto the process-wide Library.
#include "interface/library.h"
#include "tarvex/j2534.h"

using tarvex::ProcessLibrary;

extern "C" {

PTEXPORT uint32_t PTAPI PassThruOpen(void* pName, uint32_t* pDeviceID) {
  return ProcessLibrary().PassThruOpen(pName, pDeviceID);
}

PTEXPORT uint32_t PTAPI PassThruClose(uint32_t DeviceID) {
  return ProcessLibrary().PassThruClose(DeviceID);
}

PTEXPORT uint32_t PTAPI PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                        uint32_t BaudRate, uint32_t* pChannelID) {
  return ProcessLibrary().PassThruConnect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
}

PTEXPORT uint32_t PTAPI PassThruDisconnect(uint32_t ChannelID) {
  return ProcessLibrary().PassThruDisconnect(ChannelID);
}

PTEXPORT uint32_t PTAPI PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                         uint32_t Timeout) {
  return ProcessLibrary().PassThruReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
}

PTEXPORT uint32_t PTAPI PassThruWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                          uint32_t* pNumMsgs, uint32_t Timeout) {
  return ProcessLibrary().PassThruWriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
}

PTEXPORT uint32_t PTAPI PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                                 uint32_t* pMsgID, uint32_t TimeInterval) {
  return ProcessLibrary().PassThruStartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval);
}

PTEXPORT uint32_t PTAPI PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  return ProcessLibrary().PassThruStopPeriodicMsg(ChannelID, MsgID);
}

PTEXPORT uint32_t PTAPI PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                               const PASSTHRU_MSG* pMaskMsg,
                                               const PASSTHRU_MSG* pPatternMsg,
                                               const PASSTHRU_MSG* pFlowControlMsg,
                                               uint32_t* pFilterID) {
  return ProcessLibrary().PassThruStartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg,
                                                 pFlowControlMsg, pFilterID);
}

PTEXPORT uint32_t PTAPI PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  return ProcessLibrary().PassThruStopMsgFilter(ChannelID, FilterID);
}

PTEXPORT uint32_t PTAPI PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber,
                                                      uint32_t Voltage) {
  return ProcessLibrary().PassThruSetProgrammingVoltage(DeviceID, PinNumber, Voltage);
}

PTEXPORT uint32_t PTAPI PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion,
                                            char* pDllVersion, char* pApiVersion) {
  return ProcessLibrary().PassThruReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
}

PTEXPORT uint32_t PTAPI PassThruGetLastError(char* pErrorDescription) {
  return ProcessLibrary().PassThruGetLastError(pErrorDescription);
}

PTEXPORT uint32_t PTAPI PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                      void* pOutput) {
  return ProcessLibrary().PassThruIoctl(ChannelID, IoctlID, pInput, pOutput);
}

}  // extern "C"
