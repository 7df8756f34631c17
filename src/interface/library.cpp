#include "interface/library.h"

#include <cstring>

namespace tarvex {
namespace {

// With the device closed, a worker's last request fails fast; this bound is only a safety net.
constexpr uint32_t kWorkersGoneWaitMs = 10000;

}  // namespace

Library::Library(platform::Platform& platformRef)
    : platform(platformRef),
      log(platformRef.clock, platformRef.system),
      link(link::LinkServices{platformRef.clock, platformRef.crypto, platformRef.buses, settings,
                              log, lastError, ioGate}),
      cache(platformRef.clock),
      requests(platformRef.clock, settings, log, cache, link) {}

Library::~Library() {
  // A test's Library may be destroyed while open: stop what runs on it first.
  if (state.DeviceOpen) PassThruClose(state.DeviceId);
  StopAllPeriodic();
  link.CloseHidLink();
  // Workers let go by a stop still run on this object until they end.
  AwaitWorkersEnded(kWorkersGoneWaitMs);
  log.CloseLogFile();
}

void Library::Unload() {
  link.EraseSecrets();
  platform::SecureZero(settings.MasterKey, sizeof settings.MasterKey);
  std::lock_guard lock(state.StateLock);
  // Workers still running keep their entries alive through their own references.
  for (auto& entry : state.Periodics) {
    if (entry->hasWorker && !entry->stopping) {
      entry->stopping = true;
      entry->WorkerThread.detach();
    }
  }
  state.Periodics.clear();
  state.Filters.clear();
  {
    const platform::MutexLock queuesLock(queues_.Lock());
    queues_.Release();
  }
  std::lock_guard channels(state.channelLock);
  state.Channels.clear();
  state.ChannelConfigs.clear();
}

}  // namespace tarvex
