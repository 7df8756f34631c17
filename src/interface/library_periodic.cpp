// Periodic messages: the checks of the two functions; PeriodicList runs the workers.
#include "interface/library.h"

namespace tarvex {

uint32_t Library::PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                           uint32_t* pMsgID, uint32_t TimeInterval) {
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!channels_.IsConnected(ChannelID)) return TARVEX_BAD_ARGUMENT;
  if (pMsg == nullptr || pMsgID == nullptr) return TARVEX_BAD_ARGUMENT;
  if (TimeInterval == 0) return TARVEX_TIMEOUT;
  return periodics_.Start(ChannelID, *pMsg, TimeInterval, *pMsgID);
}

uint32_t Library::PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!channels_.IsConnected(ChannelID)) return TARVEX_BAD_ARGUMENT;
  return periodics_.Stop(MsgID);
}

}  // namespace tarvex
