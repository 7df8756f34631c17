/*
 * Runs the standard mode's checks of a new filter in a fixed order and stops at the first that
 * fails, so that check alone sets the returned code and the text in `why`. For example, a
 * FLOW_CONTROL filter on a CAN channel with a NULL pFlowControlMsg gets ERR_NULL_PARAMETER, not
 * ERR_FAILED. The function only checks: it leaves the list unchanged, so the new filter is never
 * compared with itself.
 */
#include "interface/filter_checks.h"

#include <cstdio>

#include "engine/request_decoding.h"

namespace tarvex::interface {
namespace {

// Upper bound of the mask and pattern DataSize accepted at the size check below.
constexpr uint32_t kMaxFilterBytes = 12;

// The 80-byte buffer holds at most 79 characters and the terminator; snprintf cuts a longer text
// short.
std::string ProtocolText(const char* argument, const PASSTHRU_MSG& msg, uint32_t channelProtocol) {
  char text[80];
  std::snprintf(text, sizeof text, "%s ProtocolID %lu is not the channel's (%lu)", argument,
                static_cast<unsigned long>(msg.ProtocolID),
                static_cast<unsigned long>(channelProtocol));
  return text;
}

}  // namespace

uint32_t CheckNewFilter(FilterList& filters, uint32_t channelProtocol, uint32_t filterType,
                        const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                        const PASSTHRU_MSG* flowControl, std::string& why) {
  const bool isFlowControl = filterType == TARVEX_FLOW_CONTROL_FILTER;
  char text[80];
  // Tested before anything reads flowControl, which the protocol and size checks below dereference
  // for FLOW_CONTROL filters.
  if (isFlowControl && flowControl == nullptr) {
    why = "pFlowControlMsg is NULL (FLOW_CONTROL needs one)";
    return ERR_NULL_PARAMETER;
  }
  // Only a CAN channel is refused here; any other nonzero protocol goes on to the next checks.
  if (isFlowControl && channelProtocol == TARVEX_PROTOCOL_CAN) {
    why = "FLOW_CONTROL filters are for ISO15765 channels only";
    return ERR_FAILED;
  }
  if (channelProtocol != 0) {
    if (mask.ProtocolID != channelProtocol) {
      why = ProtocolText("pMaskMsg", mask, channelProtocol);
      return ERR_MSG_PROTOCOL_ID;
    }
    if (pattern.ProtocolID != channelProtocol) {
      why = ProtocolText("pPatternMsg", pattern, channelProtocol);
      return ERR_MSG_PROTOCOL_ID;
    }
    if (isFlowControl && flowControl->ProtocolID != channelProtocol) {
      why = ProtocolText("pFlowControlMsg", *flowControl, channelProtocol);
      return ERR_MSG_PROTOCOL_ID;
    }
  }
  // Example: sizes 4 and 4 pass; 0 and 0, 4 and 5, or 13 and 13 fail.
  if (mask.DataSize != pattern.DataSize || mask.DataSize == 0 || mask.DataSize > kMaxFilterBytes) {
    std::snprintf(text, sizeof text, "mask and pattern DataSize %lu and %lu (want equal, 1..12)",
                  static_cast<unsigned long>(mask.DataSize),
                  static_cast<unsigned long>(pattern.DataSize));
    why = text;
    return ERR_INVALID_MSG;
  }
  if (isFlowControl) {
    // With ISO15765_ADDR_TYPE set, a mask of size 4 fails with "need DataSize 5, not 4". Pattern
    // needs no test, since it already equals the mask.
    const uint32_t size = (flowControl->TxFlags & ISO15765_ADDR_TYPE) != 0 ? 5 : 4;
    if (mask.DataSize != size || flowControl->DataSize != size) {
      std::snprintf(text, sizeof text, "FLOW_CONTROL messages need DataSize %lu, not %lu",
                    static_cast<unsigned long>(size),
                    static_cast<unsigned long>(mask.DataSize != size ? mask.DataSize
                                                                     : flowControl->DataSize));
      why = text;
      return ERR_INVALID_MSG;
    }
    // Only identifiers held by existing FLOW_CONTROL filters count; PASS and BLOCK filters may
    // share them.
    for (const uint32_t id : {engine::RequestCanId(pattern), engine::RequestCanId(*flowControl)}) {
      if (filters.FlowControlUses(id)) {
        std::snprintf(text, sizeof text, "id 0x%lX is in a FLOW_CONTROL filter already",
                      static_cast<unsigned long>(id));
        why = text;
        return ERR_NOT_UNIQUE;
      }
    }
  }
  // PASS and BLOCK filters share one count. With 10 already there the eleventh is refused (10 >=
  // 10), and the tenth is still allowed.
  if (filters.Count(isFlowControl) >= kMaxFiltersPerKind) {
    std::snprintf(text, sizeof text, "already %lu %s filters (the most)",
                  static_cast<unsigned long>(kMaxFiltersPerKind),
                  isFlowControl ? "FLOW_CONTROL" : "PASS and BLOCK");
    why = text;
    return ERR_EXCEEDED_LIMIT;
  }
  return STATUS_NOERROR;
}

}  // namespace tarvex::interface
