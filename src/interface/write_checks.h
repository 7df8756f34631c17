// The standard mode's checks of a message an application gives for sending (PassThruWriteMsgs,
// PassThruStartPeriodicMsg), as J2534-1 04.04 sets them:
// - its ProtocolID is the channel's (ERR_MSG_PROTOCOL_ID);
// - its DataSize fits the protocol (ERR_INVALID_MSG): CAN 4 to 12, the identifier and 0 to 8
//   data bytes; ISO 15765 5 to 4099, the identifier and 1 to 4095 bytes, one more with extended
//   addressing (TxFlags ISO15765_ADDR_TYPE), whose target address is not counted;
// - a periodic ISO 15765 message fits one single frame (ERR_INVALID_MSG);
// - an ISO 15765 message longer than a single frame is written only when a FLOW_CONTROL filter's
//   flow-control message carries its identifier (ERR_NO_FLOW_CONTROL; Library::CheckWriteMsgs).
#pragma once

#include <cstdint>
#include <string>

#include "tarvex/j2534.h"

namespace tarvex::interface {

enum class MessageUse { kWrite, kPeriodic };

// STATUS_NOERROR, or the J2534-1 code with the reason in `why` (without the function's name).
// `channelProtocol` 0 (a channel no longer connected) checks the size by the message's own.
uint32_t CheckTxMessage(const PASSTHRU_MSG& msg, uint32_t channelProtocol, MessageUse use,
                        std::string& why);

// Whether an ISO 15765 message goes in one single frame: 7 data bytes, 6 with extended
// addressing.
bool IsSingleFrame(const PASSTHRU_MSG& msg);

}  // namespace tarvex::interface
