// Channels and message exchange: connect, disconnect, write and read.
#include <algorithm>

#include "interface/library.h"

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

uint32_t Library::PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t /*Flags*/,
                                  uint32_t BaudRate, uint32_t* pChannelID) {
  if (!state_.DeviceOpen || DeviceID != state_.DeviceId) return TARVEX_NOT_OPEN;
  if (ProtocolID != TARVEX_PROTOCOL_CAN && ProtocolID != TARVEX_PROTOCOL_ISO15765) {
    return TARVEX_BAD_PROTOCOL;
  }
  if (pChannelID == nullptr) return TARVEX_BAD_ARGUMENT;
  const uint32_t id = channels_.Connect(ProtocolID, BaudRate);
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
  const uint32_t result = delivered > 0 ? TARVEX_OK : TARVEX_TIMEOUT;
  size_t left = 0;
  if (log_.IsOpen()) {
    const platform::MutexLock lock(queues_.Lock());
    left = queues_.RxSize();
  }
  log_.Trace("[read] rc=0x%02lx got=%lu (wanted=%lu, totQueued=%u)\n",
             static_cast<unsigned long>(result), static_cast<unsigned long>(delivered),
             static_cast<unsigned long>(wanted), static_cast<unsigned>(left));
  return result;
}

}  // namespace tarvex
