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

/* Result codes. These are the numbers this library returns by default; several differ in meaning
 * from the names a J2534-1 header gives the same numbers, so the names here say what happened. */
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

/* With [J2534] Standard=1 in the INI file the library answers as J2534-1 04.04 names things:
 * the result codes, configuration parameters and status bits below, by their J2534-1 names. */
#define STATUS_NOERROR 0x00u
#define ERR_NOT_SUPPORTED 0x01u
#define ERR_INVALID_CHANNEL_ID 0x02u
#define ERR_INVALID_PROTOCOL_ID 0x03u
#define ERR_NULL_PARAMETER 0x04u
#define ERR_INVALID_IOCTL_VALUE 0x05u
#define ERR_INVALID_FLAGS 0x06u
#define ERR_FAILED 0x07u
#define ERR_DEVICE_NOT_CONNECTED 0x08u
#define ERR_TIMEOUT 0x09u
#define ERR_INVALID_MSG 0x0Au
#define ERR_INVALID_TIME_INTERVAL 0x0Bu
#define ERR_EXCEEDED_LIMIT 0x0Cu
#define ERR_INVALID_MSG_ID 0x0Du
#define ERR_DEVICE_IN_USE 0x0Eu
#define ERR_INVALID_IOCTL_ID 0x0Fu
#define ERR_BUFFER_EMPTY 0x10u
#define ERR_BUFFER_FULL 0x11u
#define ERR_BUFFER_OVERFLOW 0x12u
#define ERR_CHANNEL_IN_USE 0x14u
#define ERR_MSG_PROTOCOL_ID 0x15u
#define ERR_INVALID_FILTER_ID 0x16u
#define ERR_NO_FLOW_CONTROL 0x17u
#define ERR_NOT_UNIQUE 0x18u
#define ERR_INVALID_BAUDRATE 0x19u
#define ERR_INVALID_DEVICE_ID 0x1Au

/* PassThruConnect flags of CAN and ISO 15765 channels. */
#define CAN_29BIT_ID 0x100u
#define CAN_ID_BOTH 0x800u

#define GET_CONFIG 0x01u
#define SET_CONFIG 0x02u

#define DATA_RATE 0x01u
#define LOOPBACK 0x03u
#define BIT_SAMPLE_POINT 0x17u
#define SYNC_JUMP_WIDTH 0x18u
#define ISO15765_BS 0x1Eu
#define ISO15765_STMIN 0x1Fu
#define ISO15765_BS_TX 0x22u
#define ISO15765_STMIN_TX 0x23u
#define ISO15765_WFT_MAX 0x25u
#define CAN_MIXED_FORMAT 0x8000u

/* RxStatus bits: a transmit indication carries TX_MSG_TYPE | TX_INDICATION (0x09), a first frame
 * START_OF_MESSAGE. */
#define TX_MSG_TYPE 0x01u
#define START_OF_MESSAGE 0x02u
#define TX_INDICATION 0x08u

/* TxFlags bits: pad single and last frames to 8 bytes; extended addressing (Data[4] is the
 * target address). */
#define ISO15765_FRAME_PAD 0x40u
#define ISO15765_ADDR_TYPE 0x80u

/* GET_CONFIG and SET_CONFIG take an SCONFIG_LIST through pInput. */
typedef struct {
  uint32_t Parameter;
  uint32_t Value;
} SCONFIG;

typedef struct {
  uint32_t NumOfParams;
  SCONFIG* ConfigPtr;
} SCONFIG_LIST;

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
