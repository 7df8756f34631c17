// The last answers per mode and PID: the live query's fallback, the rate limit's replay and the
// refresh of held companion frames. Sixteen slots, never cleared while the library is loaded.
#pragma once

#include <cstdint>
#include <mutex>

#include "config/settings.h"
#include "config/trace_log.h"
#include "platform/clock.h"

namespace tarvex::engine {

struct CacheEntry {
  uint8_t valid = 0;
  uint32_t mode = 0;
  uint32_t pid = 0;
  int32_t length = 0;
  uint8_t data[32] = {};
  int32_t previousLength = 0;
  uint8_t previousData[32] = {};
  uint32_t timestamp = 0;
};

enum class RateLimitOutcome { kNotLimited, kDrop, kReplayed };

// Every operation takes the cache's own lock: periodic workers and application threads use the
// cache at the same time.
class AnswerCache {
 public:
  static constexpr int kSlots = 16;
  static constexpr uint32_t kMaxAgeMs = 15000;

  explicit AnswerCache(platform::Clock& clock) : clock_(clock) {}

  // Copies a fresh answer (2 to max bytes, at most 15000 ms old) and returns its length, else 0.
  uint32_t LookupCachedAnswer(uint32_t mode, uint32_t pid, uint8_t* out, uint32_t max);
  // REQUIRES: 1 <= count <= 32.
  void StoreAnswer(uint32_t mode, uint32_t pid, const uint8_t* answer, uint32_t count);
  // Decides whether a request is limited by `DeviceHz`; on kReplayed, `count` answer bytes are in
  // `out` (room for 128). REQUIRES: settings.DeviceHz != 0.
  RateLimitOutcome ApplyRateLimit(uint32_t mode, uint32_t pid, const config::Settings& settings,
                                  config::TraceLog& log, uint8_t (&out)[128], uint32_t& count);

  // A copy of slot i (tests).
  CacheEntry Slot(int i) const;

 private:
  // REQUIRES: mutex_ held.
  int FindCacheEntry(uint32_t mode, uint32_t pid) const;
  uint32_t LookupLocked(uint32_t mode, uint32_t pid, uint8_t* out, uint32_t max,
                        uint32_t now) const;

  platform::Clock& clock_;
  mutable std::mutex mutex_;
  CacheEntry slots_[kSlots];
};

}  // namespace tarvex::engine
