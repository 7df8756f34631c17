// Message filters: which responses and companion frames reach the application.
#include "interface/library.h"

namespace tarvex {
namespace {

// Same big-endian identifier as FilterList's: bytes 0 to 3 of the message's data.
uint32_t CanId(const engine::QueuedMsg& message) {
  return static_cast<uint32_t>(message.Data(0)) << 24 |
         static_cast<uint32_t>(message.Data(1)) << 16 |
         static_cast<uint32_t>(message.Data(2)) << 8 | message.Data(3);
}

}  // namespace

// Returns the library's own TARVEX_ codes. Only the first channel takes filters, and only the
// pointers, the channel and the filter type are tested here.
uint32_t Library::PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                         const PASSTHRU_MSG* pMaskMsg,
                                         const PASSTHRU_MSG* pPatternMsg,
                                         const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID) {
  if (!state.DeviceOpen) return TARVEX_NOT_OPEN;
  uint32_t firstChannel = 0;
  {
    // channelLock is released before StateLock is taken, so the function never holds both at once.
    std::lock_guard lock(state.channelLock);
    firstChannel = state.FirstChannel;
  }
  if (ChannelID != firstChannel || pMaskMsg == nullptr || pPatternMsg == nullptr ||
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
  // When pFlowControlMsg is NULL, FlowControlMsg keeps its default value, even for a FLOW_CONTROL
  // filter.
  if (pFlowControlMsg != nullptr) filter.FlowControlMsg.Assign(*pFlowControlMsg);
  uint32_t id = 0;
  {
    // The id is taken and the filter appended under one lock, so two concurrent callers get
    // distinct ids in the order their filters are appended.
    std::lock_guard lock(state.StateLock);
    id = state.NextFilterId++;
    filter.FilterId = id;
    state.Filters.push_back(std::move(filter));
  }
  *pFilterID = id;
  log.Trace("[filter] added type=%lu id=%lu\n", static_cast<unsigned long>(FilterType),
            static_cast<unsigned long>(id));
  return TARVEX_OK;
}

// Returns TARVEX_NO_FILTER when no filter has that id; an unknown channel fails first with
// TARVEX_BAD_ARGUMENT.
uint32_t Library::PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  if (!state.DeviceOpen) return TARVEX_NOT_OPEN;
  {
    std::lock_guard lock(state.channelLock);
    if (ChannelID != state.FirstChannel) return TARVEX_BAD_ARGUMENT;
  }
  std::lock_guard lock(state.StateLock);
  for (auto it = state.Filters.begin(); it != state.Filters.end(); ++it) {
    if (it->FilterId == FilterID) {
      state.Filters.erase(it);
      return TARVEX_OK;
    }
  }
  return TARVEX_NO_FILTER;
}

// Same decision as FilterList::PassesFilters; this function takes no lock of its own.
bool Library::PassesFilters(const engine::QueuedMsg& message) {
  if (state.Filters.empty()) return true;
  const uint32_t id = CanId(message);
  bool accepted = false;
  for (const auto& filter : state.Filters) {
    const uint32_t mask = CanId(filter.MaskMsg);
    const uint32_t pattern = CanId(filter.PatternMsg);
    const bool matches = (id & mask) == (pattern & mask);
    // A matching BLOCK filter ends the walk, whatever PASS or FLOW_CONTROL filters matched before
    // it.
    if (filter.FilterType == TARVEX_BLOCK_FILTER) {
      if (matches) {
        log.Trace("[filter] id=0x%08lX BLOCKED by filter id=%lu\n", static_cast<unsigned long>(id),
                  static_cast<unsigned long>(filter.FilterId));
        return false;
      }
      continue;
    }
    if (matches) {
      accepted = true;
      log.Trace("[filter] id=0x%08lX accepted by filter id=%lu type=%lu\n",
                static_cast<unsigned long>(id), static_cast<unsigned long>(filter.FilterId),
                static_cast<unsigned long>(filter.FilterType));
    } else {
      log.Trace(
          "[filter] id=0x%08lX no-match vs filter id=%lu type=%lu (mask=0x%08lX pattern=0x%08lX)\n",
          static_cast<unsigned long>(id), static_cast<unsigned long>(filter.FilterId),
          static_cast<unsigned long>(filter.FilterType), static_cast<unsigned long>(mask),
          static_cast<unsigned long>(pattern));
    }
  }
  // True only when some PASS or FLOW_CONTROL filter matched, the only other types StartMsgFilter
  // accepts.
  return accepted;
}

}  // namespace tarvex
