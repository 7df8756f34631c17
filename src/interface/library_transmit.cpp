// The standard mode's transmission: PassThruWriteMsgs through the transmit queue, and what its
// worker (or a periodic worker) does with each message.
#include "interface/library.h"

namespace tarvex {

uint32_t Library::WriteStandard(uint32_t session, uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                uint32_t* pNumMsgs, uint32_t Timeout) {
  const uint32_t n = *pNumMsgs;
  if (transmitOnCaller_) {
    for (uint32_t i = 0; i < n; ++i) TransmitRequest(pMsg[i], session, ChannelID, nullptr);
    log_.Trace("[write] done (%lu frames)\n", static_cast<unsigned long>(n));
    return TARVEX_OK;
  }
  const interface::WriteResult result = transmit_.Write(session, ChannelID, pMsg, n, Timeout);
  *pNumMsgs = result.count;
  const auto count = static_cast<unsigned long>(result.count);
  const auto wanted = static_cast<unsigned long>(n);
  switch (result.status) {
    case interface::WriteStatus::kDone:
      log_.Trace(Timeout == 0 ? "[write] queued (%lu frames)\n" : "[write] sent (%lu frames)\n",
                 wanted);
      return TARVEX_OK;
    case interface::WriteStatus::kBufferFull:
      lastError_.SetLastErrorText(
          "Tarvex_Vehicle_Speed: transmit queue full, %lu of %lu messages queued", count, wanted);
      log_.Trace("[write] transmit queue full: %lu of %lu frames queued\n", count, wanted);
      return ERR_BUFFER_FULL;
    case interface::WriteStatus::kTimeout:
      lastError_.SetLastErrorText(
          "Tarvex_Vehicle_Speed: %lu of %lu messages sent within Timeout %lu ms", count, wanted,
          static_cast<unsigned long>(Timeout));
      log_.Trace("[write] timeout: %lu of %lu frames sent in %lu ms\n", count, wanted,
                 static_cast<unsigned long>(Timeout));
      return ERR_TIMEOUT;
    case interface::WriteStatus::kClosed:
      break;
  }
  return TARVEX_NOT_OPEN;
}

void Library::TransmitRequest(const PASSTHRU_MSG& request, uint32_t session, uint32_t channel,
                              interface::TransmitQueue::Receipt* receipt) {
  QueueTransmitEcho(request, session, channel);
  if (receipt != nullptr) receipt->Sent();
  // The vehicle's answers. The engine's own echo is not queued: it went out above.
  const uint32_t protocol = channels_.Protocol(channel);
  if (protocol == TARVEX_PROTOCOL_ISO15765 || protocol == TARVEX_PROTOCOL_CAN) {
    ExchangeAnswers(request, session, protocol == TARVEX_PROTOCOL_CAN);
    return;
  }
  engine::RequestOutcome outcome;
  if (!requests_.HandleRequest(request, /*loopback=*/false, outcome)) return;
  QueueOutcome(outcome, session, /*withEcho=*/false);
}

void Library::QueueTransmitEcho(const PASSTHRU_MSG& request, uint32_t session, uint32_t channel) {
  // Stamped when the message goes out, before any answer can come (J2534-1's microseconds).
  engine::QueuedMsg echo = engine::TransmitEcho(request, channels_.LoopbackOn(channel),
                                                static_cast<uint32_t>(platform_.clock.NowUs()));
  {
    // An echo passes no filter.
    const platform::MutexLock lock(queues_.Lock());
    if (!queues_.InSession(session)) return;
    queues_.QueueRx(std::move(echo));
  }
  SignalRx();
}

}  // namespace tarvex
