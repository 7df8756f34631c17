#include "interface/standard_results.h"

#include "tarvex/j2534.h"

namespace tarvex::interface {
namespace {

using F = J2534Function;

// The library's codes that mean one situation in one function. Codes not listed here mean the
// same in both modes (0x00, 0x01, 0x10 of a read), or are already J2534-1 codes (those of
// GET_CONFIG and SET_CONFIG, which only the standard mode has).
struct Row {
  F function;
  uint32_t own;
  StandardResult standard;
};

constexpr Row kRows[] = {
    {F::kOpen, TARVEX_ALREADY_OPEN, {ERR_DEVICE_IN_USE}},
    {F::kConnect, TARVEX_BAD_PROTOCOL, {ERR_INVALID_PROTOCOL_ID}},
    {F::kStartMsgFilter,
     TARVEX_BAD_FILTER_TYPE,
     {ERR_FAILED, "Tarvex_Vehicle_Speed: FilterType must be PASS, BLOCK or FLOW_CONTROL"}},
    {F::kStopMsgFilter, TARVEX_NO_FILTER, {ERR_INVALID_FILTER_ID}},
    {F::kStartPeriodicMsg, TARVEX_TIMEOUT, {ERR_INVALID_TIME_INTERVAL}},
    {F::kStopPeriodicMsg, TARVEX_NO_PERIODIC, {ERR_INVALID_MSG_ID}},
    {F::kIoctl, TARVEX_RX_CLEARED, {STATUS_NOERROR}},
    {F::kIoctl, TARVEX_BAD_IOCTL, {ERR_INVALID_IOCTL_ID}},
};

}  // namespace

StandardResult ToStandard(J2534Function function, uint32_t ownCode, const CallFacts& facts) {
  if ((ownCode & kJ2534CodeMark) != 0) return {ownCode & ~kJ2534CodeMark};
  for (const Row& row : kRows) {
    if (row.function == function && row.own == ownCode) return row.standard;
  }
  switch (ownCode) {
    case TARVEX_BAD_ARGUMENT:
      return {facts.nullPointer ? ERR_NULL_PARAMETER : ERR_INVALID_CHANNEL_ID};
    case TARVEX_NOT_OPEN:
      return {facts.wrongDeviceId ? ERR_INVALID_DEVICE_ID : ERR_DEVICE_NOT_CONNECTED};
    case TARVEX_DEVICE_FAILED:  // no device to attach, or the device was lost
      // A setting the open cannot use is no device's fault: J2534-1 names it through the text.
      if (function == F::kOpen && facts.settingsRefused) return {ERR_FAILED};
      return {ERR_DEVICE_NOT_CONNECTED};
    default:
      return {ownCode};
  }
}

}  // namespace tarvex::interface
