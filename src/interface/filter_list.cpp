/*
 * Keeps the filters in creation order, with ids handed out by a counter that only RestartIds sets
 * back to 1; Clear empties the list but keeps counting. Each query compares a 32-bit identifier
 * taken big-endian from the first four data bytes. PassesFilters gives a matching BLOCK filter
 * priority over any PASS or FLOW_CONTROL match. Every member but Lock() expects the caller to hold
 * Lock().
 */
#include "interface/filter_list.h"

#include <utility>

#include "tarvex/j2534.h"

namespace tarvex::interface {
namespace {

// Example: data bytes 00 00 07 E8 give 0x000007E8.
uint32_t CanId(const engine::QueuedMsg& message) {
  return static_cast<uint32_t>(message.Data(0)) << 24 |
         static_cast<uint32_t>(message.Data(1)) << 16 |
         static_cast<uint32_t>(message.Data(2)) << 8 | message.Data(3);
}

}  // namespace

// Post-increment: the filter gets the current counter value, and the counter moves on. Before any
// RestartIds the first id is 0.
uint32_t FilterList::Add(MsgFilter filter) {
  const uint32_t id = NextFilterId++;
  filter.FilterId = id;
  Filters.push_back(std::move(filter));
  return id;
}

// Stops at the first filter with that id; ids come from Add, so there is at most one.
bool FilterList::Remove(uint32_t filterId) {
  for (auto it = Filters.begin(); it != Filters.end(); ++it) {
    if (it->FilterId == filterId) {
      Filters.erase(it);
      return true;
    }
  }
  return false;
}

void FilterList::Clear() {
  Filters.clear();
}

void FilterList::RestartIds() {
  NextFilterId = 1;
}

// The equality of two bools: true counts FLOW_CONTROL filters, false counts every other type.
size_t FilterList::Count(bool flowControl) const {
  size_t count = 0;
  for (const auto& filter : Filters) {
    if ((filter.FilterType == TARVEX_FLOW_CONTROL_FILTER) == flowControl) ++count;
  }
  return count;
}

bool FilterList::FlowControlUses(uint32_t canId) const {
  for (const auto& filter : Filters) {
    if (filter.FilterType != TARVEX_FLOW_CONTROL_FILTER) continue;
    // Only pattern and flow-control identifiers count, never the mask's.
    if (CanId(filter.PatternMsg) == canId || CanId(filter.FlowControlMsg) == canId) return true;
  }
  return false;
}

// Reads the identifier straight from the caller's PASSTHRU_MSG bytes. With extended addressing,
// byte 4 must also equal the flow-control message's byte 4. For example, 00 00 07 E0 10 matches
// only a flow-control message that starts with those five bytes.
bool FilterList::HasFlowControlFor(const PASSTHRU_MSG& message) const {
  const uint32_t id = static_cast<uint32_t>(message.Data[0]) << 24 |
                      static_cast<uint32_t>(message.Data[1]) << 16 |
                      static_cast<uint32_t>(message.Data[2]) << 8 | message.Data[3];
  const bool extended = (message.TxFlags & ISO15765_ADDR_TYPE) != 0;
  for (const auto& filter : Filters) {
    if (filter.FilterType != TARVEX_FLOW_CONTROL_FILTER) continue;
    const engine::QueuedMsg& flowControl = filter.FlowControlMsg;
    if (CanId(flowControl) != id) continue;
    if (!extended || flowControl.Data(4) == message.Data[4]) return true;
  }
  return false;
}

// A BLOCK match returns false at once, even after an earlier PASS match. A PASS match does not end
// the loop, so a later BLOCK filter still wins. Example: mask 0xFFFFFFFF and pattern 0x7E8 match
// id 0x7E8 but not 0x7E9; mask 0 matches every id.
bool FilterList::PassesFilters(const engine::QueuedMsg& message) {
  if (Filters.empty()) return true;
  const uint32_t id = CanId(message);
  bool accepted = false;
  for (const auto& filter : Filters) {
    const uint32_t mask = CanId(filter.MaskMsg);
    const uint32_t pattern = CanId(filter.PatternMsg);
    const bool matches = (id & mask) == (pattern & mask);
    if (filter.FilterType == TARVEX_BLOCK_FILTER) {
      if (matches) {
        log_.Trace("[filter] id=0x%08lX BLOCKED by filter id=%lu\n", static_cast<unsigned long>(id),
                   static_cast<unsigned long>(filter.FilterId));
        return false;
      }
      continue;
    }
    if (matches) {
      accepted = true;
      log_.Trace("[filter] id=0x%08lX accepted by filter id=%lu type=%lu\n",
                 static_cast<unsigned long>(id), static_cast<unsigned long>(filter.FilterId),
                 static_cast<unsigned long>(filter.FilterType));
    } else {
      log_.Trace(
          "[filter] id=0x%08lX no-match vs filter id=%lu type=%lu (mask=0x%08lX pattern=0x%08lX)\n",
          static_cast<unsigned long>(id), static_cast<unsigned long>(filter.FilterId),
          static_cast<unsigned long>(filter.FilterType), static_cast<unsigned long>(mask),
          static_cast<unsigned long>(pattern));
    }
  }
  return accepted;
}

}  // namespace tarvex::interface
