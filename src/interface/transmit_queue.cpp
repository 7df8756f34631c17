#include "interface/transmit_queue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace tarvex::interface {
namespace {

// An idle worker looks again this often even without a wake-up; only a safety net.
constexpr auto kIdleRecheck = std::chrono::milliseconds(1000);

constexpr uint32_t kGoneWaitMs = 10000;

}  // namespace

TransmitQueue::~TransmitQueue() {
  Shut();
  if (AwaitWorkersEnded(kGoneWaitMs)) return;
  const platform::MutexLock lock(mutex_);
  if (worker_.joinable()) worker_.detach();
}

void TransmitQueue::Receipt::Sent() {
  if (sent_) return;
  queue_.MarkSent(*this);
}

void TransmitQueue::MarkSent(Receipt& receipt) {
  receipt.sent_ = true;
  if (!receipt.count_) return;
  {
    const platform::MutexLock lock(mutex_);
    ++receipt.count_->sent;
    ++receipt.count_->settled;
  }
  changed_.notify_all();
}

bool TransmitQueue::Open(uint32_t session) {
  {
    const platform::MutexLock lock(mutex_);
    // A worker of an earlier open that was never awaited ends on its own.
    if (worker_.joinable()) worker_.detach();
    ++generation_;
    session_ = session;
    try {
      running_.insert(generation_);
      worker_ = std::thread(&TransmitQueue::RunWorker, this, generation_);
      workerGeneration_ = generation_;
    } catch (const std::exception&) {
      running_.erase(generation_);
      open_ = false;
      return false;
    }
    open_ = true;
  }
  return true;
}

void TransmitQueue::Shut() {
  {
    const platform::MutexLock lock(mutex_);
    open_ = false;
    ++generation_;
    DropWaiting([](const Pending&) { return true; });
  }
  workReady_.notify_all();
  changed_.notify_all();
}

bool TransmitQueue::AwaitWorkerEnded(uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::thread worker;
  bool ended = false;
  {
    platform::MutexLock lock(mutex_);
    worker = std::move(worker_);
    const uint64_t mine = workerGeneration_;
    const auto done = [&]() TARVEX_REQUIRES(mutex_) {
      return !worker.joinable() || running_.count(mine) == 0;
    };
    while (!done()) {
      if (changed_.wait_until(lock.Native(), deadline) == std::cv_status::timeout) break;
    }
    ended = done();
  }
  if (worker.joinable()) {
    if (ended) {
      worker.join();
    } else {
      worker.detach();
    }
  }
  return ended;
}

bool TransmitQueue::AwaitWorkersEnded(uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::thread worker;
  bool ended = false;
  {
    platform::MutexLock lock(mutex_);
    while (!running_.empty()) {
      if (changed_.wait_until(lock.Native(), deadline) == std::cv_status::timeout) break;
    }
    ended = running_.empty();
    if (ended) worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
  return ended;
}

WriteResult TransmitQueue::Write(uint32_t session, uint32_t channel, const PASSTHRU_MSG* messages,
                                 uint32_t n, uint32_t timeoutMs) {
  WriteResult result;
  if (timeoutMs == 0) {
    {
      const platform::MutexLock lock(mutex_);
      if (!Accepting(session)) return {WriteStatus::kClosed, 0};
      const size_t room = capacity_ - std::min(capacity_, pending_.size());
      const uint32_t queued = static_cast<uint32_t>(std::min<size_t>(n, room));
      for (uint32_t i = 0; i < queued; ++i) {
        pending_.push_back(Pending{engine::QueuedMsg(messages[i]), channel, session, nullptr});
      }
      result = {queued == n ? WriteStatus::kDone : WriteStatus::kBufferFull, queued};
    }
    if (result.count > 0) workReady_.notify_one();
    return result;
  }

  const uint32_t start = clock_.NowMs();
  auto count = std::make_shared<WriteCount>();
  platform::MutexLock lock(mutex_);
  uint32_t pushed = 0;
  while (pushed < n && Accepting(session)) {
    const bool room = WaitUntil(lock, start, timeoutMs, [&]() TARVEX_REQUIRES(mutex_) {
      return !Accepting(session) || pending_.size() < capacity_;
    });
    if (!room || !Accepting(session)) break;
    pending_.push_back(Pending{engine::QueuedMsg(messages[pushed]), channel, session, count});
    ++pushed;
    workReady_.notify_one();
  }
  WaitUntil(lock, start, timeoutMs, [&]() TARVEX_REQUIRES(mutex_) {
    return !Accepting(session) || count->settled == pushed;
  });
  result.count = count->sent;
  if (count->sent == n) {
    result.status = WriteStatus::kDone;
  } else if (!Accepting(session)) {
    result.status = WriteStatus::kClosed;
  } else {
    result.status = WriteStatus::kTimeout;
  }
  return result;
}

bool TransmitQueue::WaitUntil(platform::MutexLock& lock, uint32_t start, uint32_t timeoutMs,
                              const std::function<bool()>& ready) {
  while (!ready()) {
    const uint32_t elapsed = platform::TicksSince(clock_.NowMs(), start);
    if (elapsed >= timeoutMs) return false;
    clock_.WaitFor(changed_, lock.Native(), timeoutMs - elapsed, ready);
  }
  return true;
}

size_t TransmitQueue::Clear() {
  size_t dropped = 0;
  {
    const platform::MutexLock lock(mutex_);
    dropped = DropWaiting([](const Pending&) { return true; });
  }
  if (dropped > 0) changed_.notify_all();
  return dropped;
}

size_t TransmitQueue::DropChannel(uint32_t channel) {
  size_t dropped = 0;
  {
    const platform::MutexLock lock(mutex_);
    dropped = DropWaiting([channel](const Pending& item) { return item.channel == channel; });
  }
  if (dropped > 0) changed_.notify_all();
  return dropped;
}

template <typename Pick>
size_t TransmitQueue::DropWaiting(Pick drop) {
  const size_t before = pending_.size();
  for (const Pending& item : pending_) {
    if (item.count && drop(item)) ++item.count->settled;
  }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), drop), pending_.end());
  return before - pending_.size();
}

bool TransmitQueue::TakeNext(uint64_t generation, Pending& item) {
  bool taken = false;
  {
    platform::MutexLock lock(mutex_);
    inHand_ = false;
    changed_.notify_all();
    while (generation_ == generation && pending_.empty()) {
      workReady_.wait_for(lock.Native(), kIdleRecheck);
    }
    if (generation_ == generation) {
      item = std::move(pending_.front());
      pending_.pop_front();
      inHand_ = true;
      taken = true;
    }
  }
  // Room for a write waiting for it.
  if (taken) changed_.notify_all();
  return taken;
}

void TransmitQueue::RunWorker(uint64_t generation) {
  // One record for every message of this worker, on its own stack.
  PASSTHRU_MSG message;
  Pending item;
  while (TakeNext(generation, item)) {
    Receipt receipt(*this, std::move(item.count));
    // An exception costs this message only; the worker goes on with the next.
    const auto lost = [&](const char* what) noexcept {
      try {
        log_.Trace("[write] a message was not transmitted: %s\n", what);
      } catch (...) {
      }
    };
    try {
      item.message.CopyTo(message);
      transmit_(message, item.channel, item.session, receipt);
    } catch (const std::bad_alloc&) {
      lost("out of memory");
    } catch (const std::exception& e) {
      lost(e.what());
    } catch (...) {
      lost("unknown exception");
    }
    // A message the body never got on its way is settled all the same, so no write waits
    // for it.
    if (!receipt.sent_ && receipt.count_) {
      {
        const platform::MutexLock lock(mutex_);
        ++receipt.count_->settled;
      }
      changed_.notify_all();
    }
  }
  // The last touch of this queue: its owner may be destroyed as soon as the lock is left.
  const platform::MutexLock lock(mutex_);
  inHand_ = false;
  running_.erase(generation);
  changed_.notify_all();
}

}  // namespace tarvex::interface
