// The fourteen J2534 functions as the exported symbols run them on a Library: through the guard
// that keeps exceptions inside, and, in the standard mode, with the J2534-1 result codes.
#pragma once

#include <cstdint>

#include "interface/library.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

uint32_t PassThruOpen(Library& library, void* pName, uint32_t* pDeviceID) noexcept;
uint32_t PassThruClose(Library& library, uint32_t DeviceID) noexcept;
uint32_t PassThruConnect(Library& library, uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                         uint32_t BaudRate, uint32_t* pChannelID) noexcept;
uint32_t PassThruDisconnect(Library& library, uint32_t ChannelID) noexcept;
uint32_t PassThruReadMsgs(Library& library, uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                          uint32_t* pNumMsgs, uint32_t Timeout) noexcept;
uint32_t PassThruWriteMsgs(Library& library, uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                           uint32_t* pNumMsgs, uint32_t Timeout) noexcept;
uint32_t PassThruStartPeriodicMsg(Library& library, uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                  uint32_t* pMsgID, uint32_t TimeInterval) noexcept;
uint32_t PassThruStopPeriodicMsg(Library& library, uint32_t ChannelID, uint32_t MsgID) noexcept;
uint32_t PassThruStartMsgFilter(Library& library, uint32_t ChannelID, uint32_t FilterType,
                                const PASSTHRU_MSG* pMaskMsg, const PASSTHRU_MSG* pPatternMsg,
                                const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID) noexcept;
uint32_t PassThruStopMsgFilter(Library& library, uint32_t ChannelID, uint32_t FilterID) noexcept;
uint32_t PassThruSetProgrammingVoltage(Library& library, uint32_t DeviceID, uint32_t PinNumber,
                                       uint32_t Voltage) noexcept;
uint32_t PassThruReadVersion(Library& library, uint32_t DeviceID, char* pFirmwareVersion,
                             char* pDllVersion, char* pApiVersion) noexcept;
uint32_t PassThruGetLastError(Library& library, char* pErrorDescription) noexcept;
uint32_t PassThruIoctl(Library& library, uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                       void* pOutput) noexcept;

}  // namespace tarvex::interface
