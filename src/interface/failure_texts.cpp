#include "interface/failure_texts.h"

#include <cstdarg>
#include <cstdio>

#include "config/trace_log.h"  // TARVEX_PRINTF
#include "tarvex/j2534.h"

namespace tarvex::interface {
namespace {

using F = J2534Function;

std::string Format(const char* format, ...) TARVEX_PRINTF(1, 2);

std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(text);
}

const char* IoctlName(uint32_t ioctlId) {
  switch (ioctlId) {
    case GET_CONFIG:
      return "GET_CONFIG";
    case SET_CONFIG:
      return "SET_CONFIG";
    case 4:
      return "FIVE_BAUD_INIT";
    case 5:
      return "FAST_INIT";
    default:
      return nullptr;
  }
}

bool TakesDeviceId(F function) {
  return function == F::kClose || function == F::kConnect || function == F::kReadVersion;
}

bool IsFilterCall(F function) {
  return function == F::kStartMsgFilter || function == F::kStopMsgFilter;
}

// The situations that several functions share: the device not open or not this one, a null
// pointer, a channel not connected, the device lost.
std::string SharedText(F function, const char* name, uint32_t ownCode, const CallFacts& facts) {
  switch (ownCode) {
    case TARVEX_NOT_OPEN:
      if (facts.wrongDeviceId && TakesDeviceId(function)) {
        return Format("%s: DeviceID %lu is not the open device's id (1)", name,
                      static_cast<unsigned long>(facts.deviceId));
      }
      return Format("%s: the device is not open (call PassThruOpen first)", name);
    case TARVEX_BAD_ARGUMENT:
      if (facts.nullArgument != nullptr) return Format("%s: %s is NULL", name, facts.nullArgument);
      if (IsFilterCall(function)) {
        return Format("%s: ChannelID %lu is not the first connected channel", name,
                      static_cast<unsigned long>(facts.channelId));
      }
      return Format("%s: ChannelID %lu is not connected", name,
                    static_cast<unsigned long>(facts.channelId));
    case TARVEX_DEVICE_FAILED:
      if (function == F::kOpen) return Format("%s: cannot attach the simulator device", name);
      return Format("%s: the device was lost (unplugged or not answering)", name);
    default:
      return {};
  }
}

}  // namespace

std::string FailureText(J2534Function function, const char* name, uint32_t ownCode, uint32_t result,
                        const CallFacts& facts) {
  if (result == STATUS_NOERROR) return {};
  std::string text = SharedText(function, name, ownCode, facts);
  if (!text.empty()) return text;
  const unsigned long number = facts.number;
  switch (function) {
    case F::kOpen:
      if (ownCode == TARVEX_ALREADY_OPEN)
        return Format("%s: the device is already open (id 1)", name);
      break;
    case F::kConnect:
      if (ownCode == TARVEX_BAD_PROTOCOL) {
        return Format("%s: ProtocolID %lu not supported (5 CAN, 6 ISO15765)", name, number);
      }
      break;
    case F::kReadMsgs:
      if (ownCode == TARVEX_TIMEOUT)
        return Format("%s: no message within Timeout %lu ms", name, number);
      break;
    case F::kStartPeriodicMsg:
      if (ownCode == TARVEX_TIMEOUT)
        return Format("%s: TimeInterval %lu is not allowed", name, number);
      break;
    case F::kStopPeriodicMsg:
      if (ownCode == TARVEX_NO_PERIODIC) {
        return Format("%s: MsgID %lu is not a running periodic message", name, number);
      }
      break;
    case F::kStartMsgFilter:
      // The standard mode's ERR_FAILED carries the same text.
      if (ownCode == TARVEX_BAD_FILTER_TYPE) {
        return "Tarvex_Vehicle_Speed: FilterType must be PASS, BLOCK or FLOW_CONTROL";
      }
      break;
    case F::kStopMsgFilter:
      if (ownCode == TARVEX_NO_FILTER)
        return Format("%s: FilterID %lu is not a filter", name, number);
      break;
    case F::kSetProgrammingVoltage:
      return Format("%s: not supported (no programming pins)", name);
    case F::kIoctl:
      if (ownCode == TARVEX_RX_CLEARED) {
        return Format("%s: CLEAR_RX_BUFFER done (0x07 means success here)", name);
      }
      if (ownCode == TARVEX_BAD_IOCTL) {
        const char* ioctl = IoctlName(facts.number);
        if (facts.number == GET_CONFIG || facts.number == SET_CONFIG) {
          return Format("%s: %s needs [J2534] Standard=1 in tarvex_vehicle.ini", name, ioctl);
        }
        if (ioctl != nullptr) return Format("%s: IoctlID %s is not supported", name, ioctl);
        return Format("%s: IoctlID 0x%lX is not supported", name, number);
      }
      break;
    default:
      break;
  }
  return Format("%s: failed with code 0x%02lX", name, static_cast<unsigned long>(result));
}

}  // namespace tarvex::interface
