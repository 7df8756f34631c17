// The message filters of the opened device (`Filters`, in the order of creation) and the id the
// next one gets. One list serves every message, whatever channel its request was written on.
//
// Everything here is used under Lock(). A caller that filters messages into the receive queues
// holds Lock() across the whole batch, taken before the queues' lock, so that no filter changes
// halfway through one request's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/trace_log.h"
#include "engine/queued_msg.h"
#include "interface/msg_filter.h"
#include "platform/annotated_mutex.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

class FilterList {
 public:
  explicit FilterList(config::TraceLog& log) : log_(log) {}
  FilterList(const FilterList&) = delete;
  FilterList& operator=(const FilterList&) = delete;

  platform::Mutex& Lock() TARVEX_RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Appends `filter` under the next id, which it returns.
  uint32_t Add(MsgFilter filter) TARVEX_REQUIRES(mutex_);
  // Removes the filter numbered `filterId`; false when there is none.
  bool Remove(uint32_t filterId) TARVEX_REQUIRES(mutex_);
  // Empties the list; ids go on counting.
  void Clear() TARVEX_REQUIRES(mutex_);
  // A new open: the next filter is numbered 1.
  void RestartIds() TARVEX_REQUIRES(mutex_);

  // How many FLOW_CONTROL filters (`flowControl`), or PASS and BLOCK filters, there are.
  size_t Count(bool flowControl) const TARVEX_REQUIRES(mutex_);
  // Whether a FLOW_CONTROL filter's pattern or flow-control message already carries `canId`.
  bool FlowControlUses(uint32_t canId) const TARVEX_REQUIRES(mutex_);
  // Whether a FLOW_CONTROL filter's flow-control message carries the identifier of `message` (and
  // its target address, with extended addressing): one the application may send segmented.
  bool HasFlowControlFor(const PASSTHRU_MSG& message) const TARVEX_REQUIRES(mutex_);

  // True when `message` may be delivered: no filters, or a pass or flow-control filter matches
  // and no block filter does. Writes a log line for each filter it asks.
  bool PassesFilters(const engine::QueuedMsg& message) TARVEX_REQUIRES(mutex_);

 private:
  config::TraceLog& log_;
  platform::Mutex mutex_;
  std::vector<MsgFilter> Filters TARVEX_GUARDED_BY(mutex_);
  uint32_t NextFilterId TARVEX_GUARDED_BY(mutex_) = 0;
};

}  // namespace tarvex::interface
