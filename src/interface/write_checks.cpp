/*
 * Checks each message an application gives for sending before anything is queued. CheckTxMessage
 * tests the protocol, then the DataSize range for that protocol, then the single-frame rule for
 * periodic messages, and stops at the first failure with the reason in `why`.
 * Library::CheckWriteMsgs runs it on every message of a write in the standard mode, adds the
 * FLOW_CONTROL filter lookup for multi-frame ISO 15765 messages, and refuses the whole write at
 * the first bad message.
 */
#include "interface/write_checks.h"

#include <cstdio>
#include <string>

#include "engine/request_decoding.h"
#include "interface/library.h"

namespace tarvex::interface {
namespace {

constexpr uint32_t kIdBytes = 4;
constexpr uint32_t kCanMaxData = 8;
// The largest ISO 15765 payload; it leaves ISO 15765 at 5..4099 bytes with the identifier, or
// 6..4100 with extended addressing.
constexpr uint32_t kIsoTpMaxData = 4095;
constexpr uint32_t kSingleFrameData = 7;

bool Extended(const PASSTHRU_MSG& msg) {
  return msg.ProtocolID == TARVEX_PROTOCOL_ISO15765 && (msg.TxFlags & ISO15765_ADDR_TYPE) != 0;
}

}  // namespace

bool IsSingleFrame(const PASSTHRU_MSG& msg) {
  // An extended address takes one of the frame's bytes, so both forms end at the same DataSize.
  return msg.DataSize <= kIdBytes + kSingleFrameData;
}

uint32_t CheckTxMessage(const PASSTHRU_MSG& msg, uint32_t channelProtocol, MessageUse use,
                        std::string& why) {
  char text[80];
  // With `channelProtocol` 0 this check is skipped, and the bounds below follow the message's own
  // ProtocolID.
  if (channelProtocol != 0 && msg.ProtocolID != channelProtocol) {
    std::snprintf(text, sizeof text, "ProtocolID %lu is not the channel's (%lu)",
                  static_cast<unsigned long>(msg.ProtocolID),
                  static_cast<unsigned long>(channelProtocol));
    why = text;
    return ERR_MSG_PROTOCOL_ID;
  }
  // Any ProtocolID other than ISO 15765 keeps these CAN bounds of 4..12 bytes.
  uint32_t least = kIdBytes;
  uint32_t most = kIdBytes + kCanMaxData;
  const char* protocol = "CAN";
  if (msg.ProtocolID == TARVEX_PROTOCOL_ISO15765) {
    const uint32_t address = Extended(msg) ? 1 : 0;
    least = kIdBytes + address + 1;
    most = kIdBytes + address + kIsoTpMaxData;
    protocol = address != 0 ? "ISO15765, extended" : "ISO15765";
  }
  if (msg.DataSize < least || msg.DataSize > most) {
    std::snprintf(text, sizeof text, "DataSize %lu is outside %lu..%lu (%s)",
                  static_cast<unsigned long>(msg.DataSize), static_cast<unsigned long>(least),
                  static_cast<unsigned long>(most), protocol);
    why = text;
    return ERR_INVALID_MSG;
  }
  if (use == MessageUse::kPeriodic && msg.ProtocolID == TARVEX_PROTOCOL_ISO15765 &&
      !IsSingleFrame(msg)) {
    std::snprintf(text, sizeof text, "DataSize %lu is more than a single frame",
                  static_cast<unsigned long>(msg.DataSize));
    why = text;
    return ERR_INVALID_MSG;
  }
  return STATUS_NOERROR;
}

}  // namespace tarvex::interface

namespace tarvex {

uint32_t Library::CheckWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs) {
  // Outside the standard mode no message is checked here.
  if (!settings_.Standard) return TARVEX_OK;
  const uint32_t protocol = channels_.Protocol(ChannelID);
  const uint32_t n = *pNumMsgs;
  for (uint32_t i = 0; i < n; ++i) {
    const PASSTHRU_MSG& msg = pMsg[i];
    std::string why;
    uint32_t code = interface::CheckTxMessage(msg, protocol, interface::MessageUse::kWrite, why);
    // Only a message that passed the basic checks and needs more than one frame is looked up in
    // the filters.
    if (code == STATUS_NOERROR && msg.ProtocolID == TARVEX_PROTOCOL_ISO15765 &&
        !interface::IsSingleFrame(msg)) {
      bool found = false;
      {
        // The filters' lock is held only for the lookup and is released before the refusal is
        // built.
        const platform::MutexLock lock(filters_.Lock());
        found = filters_.HasFlowControlFor(msg);
      }
      if (!found) {
        code = ERR_NO_FLOW_CONTROL;
        char text[80];
        std::snprintf(text, sizeof text, "needs a FLOW_CONTROL filter for id 0x%lX",
                      static_cast<unsigned long>(engine::RequestCanId(msg)));
        why = text;
      }
    }
    if (code != STATUS_NOERROR) {
      // Nothing is sent when one message is refused.
      *pNumMsgs = 0;
      // The message's index in `pMsg` comes before the reason.
      return Refuse(code, "PassThruWriteMsgs: pMsg[%lu] %s", static_cast<unsigned long>(i),
                    why.c_str());
    }
  }
  return TARVEX_OK;
}

}  // namespace tarvex
