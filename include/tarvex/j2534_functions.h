/* For programs that load a J2534-1 (API 04.04) library at run time (LoadLibrary and
 * GetProcAddress, dlopen and dlsym): the fourteen functions as pointer types. */
#ifndef TARVEX_J2534_FUNCTIONS_H
#define TARVEX_J2534_FUNCTIONS_H

#include "tarvex/j2534.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t(PTAPI* TarvexPassThruOpenFn)(void* pName, uint32_t* pDeviceID);
typedef uint32_t(PTAPI* TarvexPassThruCloseFn)(uint32_t DeviceID);
typedef uint32_t(PTAPI* TarvexPassThruConnectFn)(uint32_t DeviceID, uint32_t ProtocolID,
                                                 uint32_t Flags, uint32_t BaudRate,
                                                 uint32_t* pChannelID);
typedef uint32_t(PTAPI* TarvexPassThruDisconnectFn)(uint32_t ChannelID);
typedef uint32_t(PTAPI* TarvexPassThruReadMsgsFn)(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                  uint32_t* pNumMsgs, uint32_t Timeout);
typedef uint32_t(PTAPI* TarvexPassThruWriteMsgsFn)(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                                   uint32_t* pNumMsgs, uint32_t Timeout);
typedef uint32_t(PTAPI* TarvexPassThruStartPeriodicMsgFn)(uint32_t ChannelID,
                                                          const PASSTHRU_MSG* pMsg,
                                                          uint32_t* pMsgID, uint32_t TimeInterval);
typedef uint32_t(PTAPI* TarvexPassThruStopPeriodicMsgFn)(uint32_t ChannelID, uint32_t MsgID);
typedef uint32_t(PTAPI* TarvexPassThruStartMsgFilterFn)(uint32_t ChannelID, uint32_t FilterType,
                                                        const PASSTHRU_MSG* pMaskMsg,
                                                        const PASSTHRU_MSG* pPatternMsg,
                                                        const PASSTHRU_MSG* pFlowControlMsg,
                                                        uint32_t* pFilterID);
typedef uint32_t(PTAPI* TarvexPassThruStopMsgFilterFn)(uint32_t ChannelID, uint32_t FilterID);
typedef uint32_t(PTAPI* TarvexPassThruSetProgrammingVoltageFn)(uint32_t DeviceID,
                                                               uint32_t PinNumber,
                                                               uint32_t Voltage);
typedef uint32_t(PTAPI* TarvexPassThruReadVersionFn)(uint32_t DeviceID, char* pFirmwareVersion,
                                                     char* pDllVersion, char* pApiVersion);
typedef uint32_t(PTAPI* TarvexPassThruGetLastErrorFn)(char* pErrorDescription);
typedef uint32_t(PTAPI* TarvexPassThruIoctlFn)(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                               void* pOutput);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <type_traits>

/* The pointer types stay those of the declarations in j2534.h. */
static_assert(std::is_same_v<TarvexPassThruOpenFn, decltype(&PassThruOpen)>);
static_assert(std::is_same_v<TarvexPassThruCloseFn, decltype(&PassThruClose)>);
static_assert(std::is_same_v<TarvexPassThruConnectFn, decltype(&PassThruConnect)>);
static_assert(std::is_same_v<TarvexPassThruDisconnectFn, decltype(&PassThruDisconnect)>);
static_assert(std::is_same_v<TarvexPassThruReadMsgsFn, decltype(&PassThruReadMsgs)>);
static_assert(std::is_same_v<TarvexPassThruWriteMsgsFn, decltype(&PassThruWriteMsgs)>);
static_assert(
    std::is_same_v<TarvexPassThruStartPeriodicMsgFn, decltype(&PassThruStartPeriodicMsg)>);
static_assert(std::is_same_v<TarvexPassThruStopPeriodicMsgFn, decltype(&PassThruStopPeriodicMsg)>);
static_assert(std::is_same_v<TarvexPassThruStartMsgFilterFn, decltype(&PassThruStartMsgFilter)>);
static_assert(std::is_same_v<TarvexPassThruStopMsgFilterFn, decltype(&PassThruStopMsgFilter)>);
static_assert(std::is_same_v<TarvexPassThruSetProgrammingVoltageFn,
                             decltype(&PassThruSetProgrammingVoltage)>);
static_assert(std::is_same_v<TarvexPassThruReadVersionFn, decltype(&PassThruReadVersion)>);
static_assert(std::is_same_v<TarvexPassThruGetLastErrorFn, decltype(&PassThruGetLastError)>);
static_assert(std::is_same_v<TarvexPassThruIoctlFn, decltype(&PassThruIoctl)>);
#endif

#endif
