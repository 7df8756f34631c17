/* Declarations of the SAE J2534-1 (API 04.04) pass-thru interface as this library exports it.
 *
 * Every integer is 32-bit unsigned on every platform (Linux J2534 clients expect the same layout
 * as Windows), so PASSTHRU_MSG is 4152 bytes everywhere. */
#ifndef TARVEX_J2534_H
#define TARVEX_J2534_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define PTAPI __stdcall
#else
#define PTAPI
#endif

#if defined(_WIN32)
#define PTEXPORT
#else
#define PTEXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t ProtocolID;
  uint32_t RxStatus;
  uint32_t TxFlags;
  uint32_t Timestamp;
  uint32_t DataSize;
  uint32_t ExtraDataIndex;
  unsigned char Data[4128];
} PASSTHRU_MSG;

#ifdef __cplusplus
static_assert(sizeof(PASSTHRU_MSG) == 4152, "PASSTHRU_MSG must be 4152 bytes");
#else
_Static_assert(sizeof(PASSTHRU_MSG) == 4152, "PASSTHRU_MSG must be 4152 bytes");
#endif

/* Result codes. These are the numbers this library returns; several differ in meaning from the
 * names a J2534-1 header gives the same numbers, so the names here say what happened. */
#define TARVEX_OK 0x00u
#define TARVEX_NOT_SUPPORTED 0x01u       /* PassThruSetProgrammingVoltage, always */
#define TARVEX_BAD_ARGUMENT 0x02u        /* null pointer, unknown or wrong channel */
#define TARVEX_RX_CLEARED 0x07u          /* CLEAR_RX_BUFFER done */
#define TARVEX_BAD_PROTOCOL 0x08u        /* PassThruConnect: protocol other than 5 and 6 */
#define TARVEX_BAD_FILTER_TYPE 0x09u     /* PassThruStartMsgFilter: type other than 1, 2, 3 */
#define TARVEX_NOT_OPEN 0x0Bu            /* device not open, or wrong DeviceID */
#define TARVEX_DEVICE_FAILED 0x0Cu       /* open could not attach; device lost */
#define TARVEX_NO_PERIODIC 0x0Fu         /* no such periodic message (or no worker) */
#define TARVEX_TIMEOUT 0x10u             /* ReadMsgs delivered nothing; periodic interval 0 */
#define TARVEX_NO_FILTER 0x15u           /* no such filter id */
#define TARVEX_ALREADY_OPEN 0x19u        /* PassThruOpen while open */
#define TARVEX_BAD_IOCTL 0x1Au           /* unsupported IoctlID */

/* Protocols, filter types, I/O controls and status bits used by the library. */
#define TARVEX_PROTOCOL_CAN 5u
#define TARVEX_PROTOCOL_ISO15765 6u
#define TARVEX_PASS_FILTER 1u
#define TARVEX_BLOCK_FILTER 2u
#define TARVEX_FLOW_CONTROL_FILTER 3u
#define TARVEX_IOCTL_READ_VBATT 3u
#define TARVEX_IOCTL_CLEAR_TX_BUFFER 7u
#define TARVEX_IOCTL_CLEAR_RX_BUFFER 8u
#define TARVEX_IOCTL_CLEAR_PERIODIC_MSGS 9u
#define TARVEX_IOCTL_CLEAR_MSG_FILTERS 10u

/* RxStatus bits of received messages. */
#define TARVEX_RX_TX_MSG_TYPE 0x01u      /* the message echoes one the application sent */
#define TARVEX_RX_START_OF_MESSAGE 0x02u /* the first frame of a multi-frame message arrived */
#define TARVEX_RX_TX_INDICATION 0x08u    /* the transmission of a sent message completed */
/* What a transmit indication carries: TX_MSG_TYPE | TX_INDICATION. */
#define TARVEX_RX_TRANSMIT_INDICATION (TARVEX_RX_TX_MSG_TYPE | TARVEX_RX_TX_INDICATION)

/* TxFlags bits of sent messages. */
#define TARVEX_TX_ISO15765_FRAME_PAD 0x40u /* pad single and last frames to 8 bytes */

PTEXPORT uint32_t PTAPI PassThruOpen(void* pName, uint32_t* pDeviceID);
PTEXPORT uint32_t PTAPI PassThruClose(uint32_t DeviceID);
PTEXPORT uint32_t PTAPI PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                        uint32_t BaudRate, uint32_t* pChannelID);
PTEXPORT uint32_t PTAPI PassThruDisconnect(uint32_t ChannelID);
PTEXPORT uint32_t PTAPI PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                         uint32_t* pNumMsgs, uint32_t Timeout);
PTEXPORT uint32_t PTAPI PassThruWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                          uint32_t* pNumMsgs, uint32_t Timeout);
PTEXPORT uint32_t PTAPI PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                                 uint32_t* pMsgID, uint32_t TimeInterval);
PTEXPORT uint32_t PTAPI PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID);
PTEXPORT uint32_t PTAPI PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                               const PASSTHRU_MSG* pMaskMsg,
                                               const PASSTHRU_MSG* pPatternMsg,
                                               const PASSTHRU_MSG* pFlowControlMsg,
                                               uint32_t* pFilterID);
PTEXPORT uint32_t PTAPI PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID);
PTEXPORT uint32_t PTAPI PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber,
                                                      uint32_t Voltage);
PTEXPORT uint32_t PTAPI PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion,
                                            char* pDllVersion, char* pApiVersion);
PTEXPORT uint32_t PTAPI PassThruGetLastError(char* pErrorDescription);
PTEXPORT uint32_t PTAPI PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                      void* pOutput);

#ifdef __cplusplus
}
#endif

#endif
