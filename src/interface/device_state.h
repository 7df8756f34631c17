// The state of the opened device: ids, channels, queues, filters, periodic messages and the two
// locks. StateLock guards the queues, filters and periodic list; DeviceIoLock serialises device
// access. No code path holds both.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "interface/queued_msg.h"
#include "interface/rx_event.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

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

  std::mutex StateLock;
  std::deque<QueuedMsg> RxQueue;
  ManualResetEvent rxEvent;
  std::vector<MsgFilter> Filters;
  std::list<std::shared_ptr<PeriodicEntry>> Periodics;
  uint32_t NextPeriodicId = 0;
  uint32_t NextFilterId = 0;
  std::deque<QueuedMsg> HoldQueue;

  std::mutex DeviceIoLock;
  std::atomic<bool> DeviceIoLockReady{false};
  // Threads waiting for DeviceIoLock to run a command transaction, and whether the holder is a
  // PassThruReadMsgs poll that may be cut short for them.
  std::atomic<int> ioWaiters{0};
  std::atomic<bool> readerPolling{false};
};

}  // namespace tarvex::interface
