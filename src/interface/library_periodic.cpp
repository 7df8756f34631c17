// Periodic messages: the checks of the two functions; PeriodicList runs the workers.
#include <cstddef>
#include <string>

#include "interface/library.h"
#include "interface/standard_results.h"
#include "interface/write_checks.h"

namespace tarvex {
namespace {

// The standard mode's bounds: J2534-1's interval range, and its least number of periodic
// messages per channel.
constexpr uint32_t kLeastInterval = 5;
constexpr uint32_t kMostInterval = 65535;
constexpr size_t kMaxPeriodicsPerChannel = 10;

}  // namespace

uint32_t Library::PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                           uint32_t* pMsgID, uint32_t TimeInterval) {
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!channels_.IsConnected(ChannelID)) return TARVEX_BAD_ARGUMENT;
  if (pMsg == nullptr || pMsgID == nullptr) return TARVEX_BAD_ARGUMENT;
  if (!settings_.Standard) {
    if (TimeInterval == 0) return TARVEX_TIMEOUT;
    return periodics_.Start(ChannelID, *pMsg, TimeInterval, *pMsgID);
  }
  if (TimeInterval < kLeastInterval || TimeInterval > kMostInterval) {
    return Refuse(ERR_INVALID_TIME_INTERVAL,
                  "PassThruStartPeriodicMsg: TimeInterval %lu ms is outside 5..65535",
                  static_cast<unsigned long>(TimeInterval));
  }
  std::string why;
  const uint32_t refusal = interface::CheckTxMessage(*pMsg, channels_.Protocol(ChannelID),
                                                     interface::MessageUse::kPeriodic, why);
  if (refusal != STATUS_NOERROR) {
    return Refuse(refusal, "PassThruStartPeriodicMsg: pMsg %s", why.c_str());
  }
  const uint32_t result =
      periodics_.Start(ChannelID, *pMsg, TimeInterval, *pMsgID, kMaxPeriodicsPerChannel);
  if (result == interface::PeriodicList::kLimitReached) {
    return Refuse(ERR_EXCEEDED_LIMIT,
                  "PassThruStartPeriodicMsg: ChannelID %lu has %lu periodic messages, the most",
                  static_cast<unsigned long>(ChannelID),
                  static_cast<unsigned long>(kMaxPeriodicsPerChannel));
  }
  return result;
}

uint32_t Library::PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!channels_.IsConnected(ChannelID)) return TARVEX_BAD_ARGUMENT;
  return periodics_.Stop(MsgID);
}

}  // namespace tarvex
