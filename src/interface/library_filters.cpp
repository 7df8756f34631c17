// Message filters: which responses and companion frames reach the application.
#include <string>
#include <utility>

#include "interface/filter_checks.h"
#include "interface/library.h"

namespace tarvex {

uint32_t Library::PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                         const PASSTHRU_MSG* pMaskMsg,
                                         const PASSTHRU_MSG* pPatternMsg,
                                         const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID) {
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (ChannelID != channels_.First() || pMaskMsg == nullptr || pPatternMsg == nullptr ||
      pFilterID == nullptr) {
    return TARVEX_BAD_ARGUMENT;
  }
  if (FilterType != TARVEX_PASS_FILTER && FilterType != TARVEX_BLOCK_FILTER &&
      FilterType != TARVEX_FLOW_CONTROL_FILTER) {
    return TARVEX_BAD_FILTER_TYPE;
  }
  interface::MsgFilter filter;
  filter.FilterType = FilterType;
  filter.MaskMsg.Assign(*pMaskMsg);
  filter.PatternMsg.Assign(*pPatternMsg);
  if (pFlowControlMsg != nullptr) filter.FlowControlMsg.Assign(*pFlowControlMsg);
  uint32_t id = 0;
  uint32_t refusal = STATUS_NOERROR;
  std::string why;
  const uint32_t protocol = settings_.Standard ? channels_.Protocol(ChannelID) : 0;
  {
    // Checked and added under one hold, so that two starts cannot pass the limit together.
    const platform::MutexLock lock(filters_.Lock());
    if (settings_.Standard) {
      refusal = interface::CheckNewFilter(filters_, protocol, FilterType, *pMaskMsg, *pPatternMsg,
                                          pFlowControlMsg, why);
    }
    if (refusal == STATUS_NOERROR) id = filters_.Add(std::move(filter));
  }
  if (refusal != STATUS_NOERROR) return Refuse(refusal, "PassThruStartMsgFilter: %s", why.c_str());
  *pFilterID = id;
  log_.Trace("[filter] added type=%lu id=%lu\n", static_cast<unsigned long>(FilterType),
             static_cast<unsigned long>(id));
  return TARVEX_OK;
}

uint32_t Library::PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (ChannelID != channels_.First()) return TARVEX_BAD_ARGUMENT;
  const platform::MutexLock lock(filters_.Lock());
  return filters_.Remove(FilterID) ? TARVEX_OK : TARVEX_NO_FILTER;
}

}  // namespace tarvex
