// Channels and message exchange: connect, disconnect, write and read.
#include <algorithm>

#include "interface/channel_config.h"
#include "interface/library.h"
#include "interface/standard_results.h"

namespace tarvex {
namespace {

// How long a waiting reader sleeps on rxEvent between polls of the device.
constexpr uint32_t kEventWaitMs = 20;

}  // namespace

void Library::SignalRx() {
  queues_.RxEvent().Set();
  // A reader waiting in a device poll ends it at once and takes the new messages.
  if (ioGate_.ReaderPolling()) link_.InterruptPoll();
}

void Library::PollForReader(uint32_t waitMs) {
  // A transaction that holds the device polls it itself: the reader goes back to waiting on
  // rxEvent rather than queueing behind the transaction and its pacing sleep. A message queued
  // meanwhile makes the poll useless.
  ioGate_.PollForReader([this] { return !queues_.RxEvent().IsSet(); },
                        [this, waitMs] { link_.PollInputReport(waitMs); });
}

uint32_t Library::ReportRxOverflow() {
  uint32_t lost = 0;
  {
    const platform::MutexLock lock(queues_.Lock());
    lost = queues_.TakeRxDropped();
  }
  if (lost == 0) return TARVEX_OK;
  // The messages delivered with it are good: only older ones were lost.
  return Refuse(ERR_BUFFER_OVERFLOW,
                "PassThruReadMsgs: receive queue full, %lu older messages lost",
                static_cast<unsigned long>(lost));
}

uint32_t Library::PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                  uint32_t BaudRate, uint32_t* pChannelID) {
  if (!state_.DeviceOpen || DeviceID != state_.DeviceId) return TARVEX_NOT_OPEN;
  if (ProtocolID != TARVEX_PROTOCOL_CAN && ProtocolID != TARVEX_PROTOCOL_ISO15765) {
    return TARVEX_BAD_PROTOCOL;
  }
  if (pChannelID == nullptr) return TARVEX_BAD_ARGUMENT;
  uint32_t id = 0;
  if (settings_.Standard) {
    // The flags J2534-1 defines for CAN and ISO 15765; the K-line ones do not apply.
    const uint32_t unknown = Flags & ~(CAN_29BIT_ID | CAN_ID_BOTH);
    if (unknown != 0) {
      return Refuse(ERR_INVALID_FLAGS, "PassThruConnect: Flags 0x%lX: bits 0x%lX are not CAN flags",
                    static_cast<unsigned long>(Flags), static_cast<unsigned long>(unknown));
    }
    if (!interface::IsCanBaudRate(BaudRate)) {
      return Refuse(ERR_INVALID_BAUDRATE,
                    "PassThruConnect: BaudRate %lu (want 125000, 250000 or 500000)",
                    static_cast<unsigned long>(BaudRate));
    }
    id = channels_.ConnectOnly(ProtocolID, BaudRate);
    if (id == 0) {
      return Refuse(ERR_CHANNEL_IN_USE, "PassThruConnect: ProtocolID %lu is already connected",
                    static_cast<unsigned long>(ProtocolID));
    }
  } else {
    id = channels_.Connect(ProtocolID, BaudRate);
  }
  *pChannelID = id;
  log_.Trace("[connect] protocol=%lu baud=%lu channel=%lu\n",
             static_cast<unsigned long>(ProtocolID), static_cast<unsigned long>(BaudRate),
             static_cast<unsigned long>(id));
  return TARVEX_OK;
}

uint32_t Library::PassThruDisconnect(uint32_t ChannelID) {
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!channels_.Disconnect(ChannelID)) return TARVEX_BAD_ARGUMENT;
  // Its messages still waiting to be transmitted go with it.
  if (settings_.Standard) transmit_.DropChannel(ChannelID);
  log_.Trace("[disconnect] channel %lu\n", static_cast<unsigned long>(ChannelID));
  return TARVEX_OK;
}

uint32_t Library::PassThruWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                    uint32_t* pNumMsgs, uint32_t Timeout) {
  // Read before the open is tested: a close and a new open meanwhile make the write fail
  // rather than transmit into the new open.
  const uint32_t session = queues_.Session();
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!channels_.IsConnected(ChannelID)) return TARVEX_BAD_ARGUMENT;
  if (pMsg == nullptr || pNumMsgs == nullptr) return TARVEX_BAD_ARGUMENT;
  if (link_.DeviceLost()) {
    *pNumMsgs = 0;
    return TARVEX_DEVICE_FAILED;
  }
  if (const uint32_t refused = CheckWriteMsgs(ChannelID, pMsg, pNumMsgs)) return refused;
  const uint32_t n = *pNumMsgs;
  if (n == 0) return TARVEX_OK;
  // J2534-1's transmit queue and Timeout; by default each request is handled before the call
  // returns, and Timeout is not used.
  if (settings_.Standard) return WriteStandard(session, ChannelID, pMsg, pNumMsgs, Timeout);
  for (uint32_t i = 0; i < n; ++i) HandleRequest(pMsg[i], queues_.Session(), ChannelID);
  log_.Trace("[write] done (%lu frames)\n", static_cast<unsigned long>(n));
  return TARVEX_OK;
}

uint32_t Library::PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                   uint32_t Timeout) {
  if (!state_.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!channels_.IsConnected(ChannelID)) return TARVEX_BAD_ARGUMENT;
  if (pMsg == nullptr || pNumMsgs == nullptr) return TARVEX_BAD_ARGUMENT;
  if (link_.DeviceLost()) {
    *pNumMsgs = 0;
    return TARVEX_DEVICE_FAILED;
  }
  const uint32_t wanted = *pNumMsgs;
  if (wanted == 0) return TARVEX_OK;

  const uint32_t start = platform_.clock.NowMs();
  uint32_t delivered = 0;
  while (delivered < wanted) {
    engine::QueuedMsg record;
    bool got = false;
    {
      const platform::MutexLock lock(queues_.Lock());
      got = queues_.PopRx(record);
      // Reset also when the queue was found empty: another reader may have drained it after
      // the event was set, and a set event over an empty queue would make this loop spin.
      if (queues_.RxEmpty()) queues_.RxEvent().Reset();
    }
    if (got) {
      record.CopyTo(pMsg[delivered]);
      if (delivered == 0) {
        log_.Trace("[read] deliver[0] DataSize=%lu ExtraIdx=%lu\n",
                   static_cast<unsigned long>(record.DataSize),
                   static_cast<unsigned long>(record.ExtraDataIndex));
      }
      ++delivered;
      continue;
    }
    const uint32_t elapsed = platform::TicksSince(platform_.clock.NowMs(), start);
    if (elapsed >= Timeout || delivered > 0) break;

    // Neither the wait nor the poll runs past the caller's deadline.
    if (queues_.RxEvent().Wait(platform_.clock, std::min(kEventWaitMs, Timeout - elapsed)))
      continue;
    const uint32_t spent = platform::TicksSince(platform_.clock.NowMs(), start);
    if (spent >= Timeout) continue;
    PollForReader(Timeout - spent);
  }

  *pNumMsgs = delivered;
  uint32_t result = delivered > 0 ? TARVEX_OK : TARVEX_TIMEOUT;
  if (delivered > 0 && settings_.Standard) result = ReportRxOverflow();
  size_t left = 0;
  if (log_.IsOpen()) {
    const platform::MutexLock lock(queues_.Lock());
    left = queues_.RxSize();
  }
  log_.Trace("[read] rc=0x%02lx got=%lu (wanted=%lu, totQueued=%u)\n",
             static_cast<unsigned long>(result & ~interface::kJ2534CodeMark),
             static_cast<unsigned long>(delivered), static_cast<unsigned long>(wanted),
             static_cast<unsigned>(left));
  return result;
}

}  // namespace tarvex
