// Queuing what the engine made of a request: the indication, the first frame, the response
// and the held companion frames, each through the filters.
#include "interface/library.h"

namespace tarvex {

void Library::HandleRequest(const PASSTHRU_MSG& request) {
  HandleRequest(request, queues_.Session());
}

void Library::HandleRequest(const PASSTHRU_MSG& request, uint32_t session, uint32_t channel) {
  if (settings_.Standard) {
    TransmitRequest(request, session, channel, nullptr);
    return;
  }
  engine::RequestOutcome outcome;
  // Only the standard mode has SET_CONFIG, so LOOPBACK is never on here.
  if (!requests_.HandleRequest(request, /*loopback=*/false, outcome)) return;
  QueueOutcome(outcome, session);
}

void Library::QueueOutcome(engine::RequestOutcome& outcome, uint32_t session, bool withEcho) {
  {
    const platform::MutexLock filtersLock(filters_.Lock());
    const platform::MutexLock queuesLock(queues_.Lock());
    // A request that outlived its open (a close and a new open meanwhile) queues nothing.
    if (!queues_.InSession(session)) return;
    if (withEcho) queues_.QueueRx(std::move(outcome.echo));
    if (outcome.firstFrame) queues_.QueueRx(std::move(*outcome.firstFrame));
    if (filters_.PassesFilters(outcome.response)) {
      queues_.QueueRx(outcome.response);
      HoldCompanionFrames(outcome);
    }
  }
  SignalRx();
}

void Library::HoldCompanionFrames(engine::RequestOutcome& outcome) {
  for (uint32_t k = 0; k < outcome.companionCount; ++k) {
    engine::QueuedMsg& companion = outcome.companions[k];
    const uint32_t can = static_cast<uint32_t>(companion.Data(0)) << 24 |
                         static_cast<uint32_t>(companion.Data(1)) << 16 |
                         static_cast<uint32_t>(companion.Data(2)) << 8 | companion.Data(3);
    log_.Trace("[exec] companion(hold) can=0x%08lX data=[%02X %02X %02X %02X %02X %02X]\n",
               static_cast<unsigned long>(can), companion.Data(4), companion.Data(5),
               companion.Data(6), companion.Data(7), companion.Data(8), companion.Data(9));
    if (filters_.PassesFilters(companion)) queues_.PushHold(std::move(companion));
  }
}

}  // namespace tarvex
