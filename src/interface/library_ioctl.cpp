// I/O controls: battery voltage with the release of held frames, the clear controls, and in the
// standard mode the channel configuration.
#include <cstring>

#include "interface/library.h"

namespace tarvex {

uint32_t Library::PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput) {
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (ChannelID != 1 && !channels_.IsConnectedOrNone(ChannelID)) return TARVEX_BAD_ARGUMENT;

  uint32_t result = TARVEX_BAD_IOCTL;
  switch (IoctlID) {
    case GET_CONFIG:
    case SET_CONFIG:
      // PassThruIoctl lets the device id and, with no channel connected, any id through; a
      // configuration needs a connected channel.
      if (settings_.Standard) {
        SCONFIG refused{};
        result =
            channels_.ConfigIoctl(ChannelID, IoctlID, static_cast<SCONFIG_LIST*>(pInput), refused);
        ExplainConfigRefusal(IoctlID, result, refused);
      }
      break;
    case TARVEX_IOCTL_READ_VBATT:
      result = ReadVbatt(pOutput);
      break;
    case TARVEX_IOCTL_CLEAR_TX_BUFFER:
      // By default writes are handled at once: there is no transmit queue.
      if (settings_.Standard) transmit_.Clear();
      result = TARVEX_OK;
      break;
    case TARVEX_IOCTL_CLEAR_RX_BUFFER: {
      const platform::MutexLock lock(queues_.Lock());
      queues_.ClearRx();
      result = TARVEX_RX_CLEARED;
      break;
    }
    case TARVEX_IOCTL_CLEAR_PERIODIC_MSGS:
      periodics_.StopAllPeriodic();
      result = TARVEX_OK;
      break;
    case TARVEX_IOCTL_CLEAR_MSG_FILTERS: {
      const platform::MutexLock lock(filters_.Lock());
      filters_.Clear();
      result = TARVEX_OK;
      break;
    }
    default:
      break;
  }
  log_.Trace("[ioctl] channel=%lu ioctl=0x%lx -> 0x%02lx\n", static_cast<unsigned long>(ChannelID),
             static_cast<unsigned long>(IoctlID), static_cast<unsigned long>(result));
  return result;
}

void Library::ExplainConfigRefusal(uint32_t ioctlId, uint32_t result, const SCONFIG& refused) {
  const char* ioctl = ioctlId == SET_CONFIG ? "SET_CONFIG" : "GET_CONFIG";
  const auto parameter = static_cast<unsigned long>(refused.Parameter);
  switch (result) {
    case ERR_NULL_PARAMETER:
      lastError_.SetLastErrorText("PassThruIoctl: %s pInput or its ConfigPtr is NULL", ioctl);
      break;
    case ERR_NOT_SUPPORTED:
      lastError_.SetLastErrorText("PassThruIoctl: %s parameter 0x%lX is not one of this channel's",
                                  ioctl, parameter);
      break;
    case ERR_INVALID_IOCTL_VALUE:
      lastError_.SetLastErrorText("PassThruIoctl: SET_CONFIG value %lu out of range for 0x%lX",
                                  static_cast<unsigned long>(refused.Value), parameter);
      break;
    default:  // success, or a channel not connected (the shared text)
      break;
  }
}

uint32_t Library::ReadVbatt(void* pOutput) {
  if (link_.DeviceLost()) return TARVEX_DEVICE_FAILED;
  if (pOutput != nullptr) {
    const uint32_t millivolts = 12000;
    std::memcpy(pOutput, &millivolts, sizeof millivolts);
  }
  bool queued = false;
  {
    const platform::MutexLock filtersLock(filters_.Lock());
    const platform::MutexLock queuesLock(queues_.Lock());
    PASSTHRU_MSG work;
    engine::QueuedMsg frame;
    while (queues_.PopHold(frame)) {
      if (frame.DataSize >= 6 && frame.Data(4) >= 0x40) {
        uint8_t answer[32];
        const uint32_t n =
            cache_.LookupCachedAnswer(frame.Data(4) - 0x40u, frame.Data(5), answer, sizeof answer);
        if (n > 0) {
          // Only the payload changes; bytes after the new DataSize keep their values.
          frame.CopyTo(work);
          std::memcpy(work.Data + 4, answer, n);
          work.DataSize = n + 4;
          work.ExtraDataIndex = n + 4;
          frame.Assign(work);
        }
      }
      if (filters_.PassesFilters(frame)) queues_.QueueRx(std::move(frame));
    }
    queued = !queues_.RxEmpty();
  }
  if (queued) SignalRx();
  return TARVEX_OK;
}

}  // namespace tarvex
