// The standard mode's checks of a new message filter, as J2534-1 04.04 sets them:
// - a FLOW_CONTROL filter needs pFlowControlMsg (ERR_NULL_PARAMETER) and an ISO 15765 channel
//   (ERR_FAILED, with the text);
// - the messages have the channel's ProtocolID (ERR_MSG_PROTOCOL_ID); mask and pattern have one
//   DataSize of 1 to 12, and a FLOW_CONTROL filter's three messages 4 (5 with extended
//   addressing) (ERR_INVALID_MSG);
// - a FLOW_CONTROL filter's pattern and flow-control identifiers are in no other FLOW_CONTROL
//   filter (ERR_NOT_UNIQUE);
// - at most 10 PASS and BLOCK filters, and 10 FLOW_CONTROL filters (ERR_EXCEEDED_LIMIT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "interface/filter_list.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

// J2534-1 asks for at least 10 filters per channel; filters go on the first channel only.
inline constexpr size_t kMaxFiltersPerKind = 10;

// STATUS_NOERROR, or the J2534-1 code with the reason in `why` (without the function's name).
// `channelProtocol` 0 (the first channel is no longer connected) skips the protocol checks.
uint32_t CheckNewFilter(FilterList& filters, uint32_t channelProtocol, uint32_t filterType,
                        const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                        const PASSTHRU_MSG* flowControl, std::string& why)
    TARVEX_REQUIRES(filters.Lock());

}  // namespace tarvex::interface
