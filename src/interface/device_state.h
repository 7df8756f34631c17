// The state of the opened device: ids, channels, filters and periodic messages (the receive queues
// are a ReceiveQueues of their own). StateLock guards the filters and periodic list; the
// Library's DeviceIoGate serialises device access. No code path holds StateLock and the gate at
// once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/queued_msg.h"
#include "interface/channel_config.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

using engine::QueuedMsg;

struct MsgFilter {
  uint32_t FilterType = 0;
  QueuedMsg MaskMsg;
  QueuedMsg PatternMsg;
  QueuedMsg FlowControlMsg;
  uint32_t FilterId = 0;
};

// Shared by the periodic list and its worker thread, so a worker that outlives a stop's wait
// never touches freed memory.
struct PeriodicEntry {
  uint32_t MsgId = 0;
  uint32_t ChannelId = 0;
  uint32_t Interval = 0;
  PASSTHRU_MSG Message{};
  std::atomic<bool> Active{true};
  std::thread WorkerThread;
  // Set under StateLock by the one stop that waits for the worker; joining is that stop's job.
  bool stopping = false;
  bool hasWorker = false;
  // Signalled by the worker as its last act, so a stop can wait for it with a bound.
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
};

struct DeviceState {
  std::atomic<bool> DeviceOpen{false};
  std::atomic<uint32_t> DeviceId{0};

  // Channels are used from several application threads; they have a lock of their own.
  std::mutex channelLock;
  uint32_t FirstChannel = 0;
  uint32_t NextChannelId = 0;
  std::vector<uint32_t> Channels;
  // GET_CONFIG and SET_CONFIG of each connected channel (channelLock).
  std::map<uint32_t, ChannelConfig> ChannelConfigs;

  // Guards every member from Filters to periodicsAccepted. Taken before the receive queues'
  // lock where both are held.
  std::mutex StateLock;
  std::vector<MsgFilter> Filters;
  std::list<std::shared_ptr<PeriodicEntry>> Periodics;
  uint32_t NextPeriodicId = 0;
  uint32_t NextFilterId = 0;

  // Periodic stops of every entry under way. A start meanwhile counts as coming before them: it
  // is stopped at once.
  int periodicClears = 0;
  // False from the start of PassThruClose to the next PassThruOpen: no periodic message starts.
  bool periodicsAccepted = false;
  // Periodic workers that have not ended, detached ones included: the Library waits for them
  // before it goes away.
  std::mutex workersMutex;
  std::condition_variable workersEnded;
  int workersRunning = 0;
};

}  // namespace tarvex::interface
