#include "engine/answer_cache.h"

#include <cstring>

namespace tarvex::engine {

int AnswerCache::FindCacheEntry(uint32_t mode, uint32_t pid) const {
  for (int i = 0; i < kSlots; ++i) {
    const CacheEntry& slot = slots_[i];
    if (slot.valid && slot.mode == mode && slot.pid == pid) return i;
  }
  return -1;
}

uint32_t AnswerCache::LookupLocked(uint32_t mode, uint32_t pid, uint8_t* out, uint32_t max,
                                   uint32_t now) const {
  const int i = FindCacheEntry(mode, pid);
  if (i < 0) return 0;
  const CacheEntry& slot = slots_[i];
  if (slot.length < 2 || static_cast<uint32_t>(slot.length) > max) return 0;
  if (platform::TicksSince(now, slot.timestamp) > kMaxAgeMs) return 0;
  std::memcpy(out, slot.data, static_cast<size_t>(slot.length));
  return static_cast<uint32_t>(slot.length);
}

uint32_t AnswerCache::LookupCachedAnswer(uint32_t mode, uint32_t pid, uint8_t* out, uint32_t max) {
  std::lock_guard lock(mutex_);
  return LookupLocked(mode, pid, out, max, clock_.NowMs());
}

void AnswerCache::StoreAnswer(uint32_t mode, uint32_t pid, const uint8_t* answer, uint32_t count) {
  std::lock_guard lock(mutex_);
  int i = FindCacheEntry(mode, pid);
  if (i < 0) {
    for (int j = 0; j < kSlots && i < 0; ++j) {
      if (!slots_[j].valid) i = j;
    }
  }
  if (i < 0) {
    i = 0;
    for (int j = 1; j < kSlots; ++j) {
      if (slots_[j].timestamp < slots_[i].timestamp) i = j;
    }
  }
  CacheEntry& slot = slots_[i];
  if (slot.valid && slot.mode == mode && slot.pid == pid) {
    slot.previousLength = slot.length;
    std::memcpy(slot.previousData, slot.data, static_cast<size_t>(slot.length));
  } else {
    // A reused slot starts without a previous answer: smoothing from another pair's value
    // would give a wrong result.
    slot.previousLength = 0;
    std::memset(slot.previousData, 0, sizeof slot.previousData);
  }
  slot.mode = mode;
  slot.pid = pid;
  slot.valid = 1;
  std::memcpy(slot.data, answer, count);
  slot.length = static_cast<int32_t>(count);
  slot.timestamp = clock_.NowMs();
}

RateLimitOutcome AnswerCache::ApplyRateLimit(uint32_t mode, uint32_t pid,
                                             const config::Settings& settings,
                                             config::TraceLog& log, uint8_t (&out)[128],
                                             uint32_t& count) {
  const uint32_t interval = 1000 / settings.DeviceHz;
  std::unique_lock lock(mutex_);
  const uint32_t now = clock_.NowMs();
  const int i = FindCacheEntry(mode, pid);
  if (i < 0) return RateLimitOutcome::kNotLimited;
  const CacheEntry& slot = slots_[i];
  const uint32_t elapsed = platform::TicksSince(now, slot.timestamp);
  if (slot.timestamp == 0 || elapsed >= interval) return RateLimitOutcome::kNotLimited;

  const unsigned long hz = settings.DeviceHz;
  if (settings.Replay == 0) {
    lock.unlock();
    log.Trace("[exec] rate limit (%lu Hz) -> no frame\n", hz);
    return RateLimitOutcome::kDrop;
  }
  count = LookupLocked(mode, pid, out, sizeof out, now);
  if (count == 0) return RateLimitOutcome::kNotLimited;
  if (settings.Replay == 2 && count == 3 && slot.previousLength == 3) {
    const int32_t previous = slot.previousData[2];
    const int32_t latest = slot.data[2];
    const int32_t step =
        ((latest - previous) * static_cast<int32_t>(elapsed)) / static_cast<int32_t>(interval);
    out[2] = static_cast<uint8_t>(previous + step);
  }
  lock.unlock();
  log.Trace("[exec] rate limit (%lu Hz) -> %s replay v=%d\n", hz,
            settings.Replay == 2 ? "smoothed" : "cached", count == 3 ? out[2] : -1);
  return RateLimitOutcome::kReplayed;
}

CacheEntry AnswerCache::Slot(int i) const {
  std::lock_guard lock(mutex_);
  return slots_[i];
}

}  // namespace tarvex::engine
