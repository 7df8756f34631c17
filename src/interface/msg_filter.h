// One message filter: which received identifiers the application wants to see.
#pragma once

#include <cstdint>

#include "engine/queued_msg.h"

namespace tarvex::interface {

// Only the identifier in the first four data bytes of the mask and pattern is compared; the
// flow-control message is kept but plays no part in any decision.
struct MsgFilter {
  uint32_t FilterType = 0;
  engine::QueuedMsg MaskMsg;
  engine::QueuedMsg PatternMsg;
  engine::QueuedMsg FlowControlMsg;
  uint32_t FilterId = 0;
};

}  // namespace tarvex::interface
