// An in-memory link between the library's SecureLink (host) and a SecureResponder (device):
// Write and Read are the ByteWriter and ByteReader, with the pipe as their context. Reads wait
// on a ManualClock, so a deadline passes at once and without sleeping. Faults: device replies
// rewritten, delayed or handed out a few bytes per read, a host write rewritten on its way to the
// device, and a host write that fails.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/manual_clock.h"
#include "sim/secure_responder.h"

namespace tarvex::secure::testing {

using Bytes = std::vector<uint8_t>;

class SecurePipe {
 public:
  SecurePipe(platform::ManualClock& clock, sim::SecureResponder& device)
      : clock_(clock), device_(device) {}

  static bool Write(const uint8_t* bytes, uint32_t length, void* context) {
    return static_cast<SecurePipe*>(context)->HostWrote(bytes, length);
  }

  static uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, void* context) {
    return static_cast<SecurePipe*>(context)->HostReads(buffer, capacity, timeoutMs);
  }

  // Queues device bytes for the host, ready after replyDelayMs.
  void DeviceSends(const Bytes& bytes) {
    toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
    readyAt_ = clock_.NowMs() + replyDelayMs;
  }

  // Faults and observations.
  std::function<void(size_t replyIndex, Bytes& reply)> tamper;  // rewrites each device reply
  uint32_t replyDelayMs = 0;                                    // how long a reply takes to come
  uint32_t chunk = 1024;                                        // most bytes one read hands out
  int failWriteAt = -1;                                         // number of the failing write
  // Rewrites each host write before the device takes it (hostWrites keeps it as written).
  std::function<void(size_t writeIndex, Bytes& write)> tamperWrite;

  std::vector<Bytes> hostWrites;        // each write of the host
  std::vector<Bytes> deviceReplies;     // each device reply as sent (after tamper)
  std::vector<std::string> deviceText;  // the text the device took from each host record
  std::string devicePlainText;          // text the device took in plain

 private:
  bool HostWrote(const uint8_t* bytes, uint32_t length) {
    if (static_cast<int>(hostWrites.size()) == failWriteAt) {
      hostWrites.emplace_back();
      return false;
    }
    hostWrites.emplace_back(bytes, bytes + length);
    Bytes rewritten;
    if (tamperWrite) {
      rewritten = hostWrites.back();
      tamperWrite(hostWrites.size() - 1, rewritten);
      bytes = rewritten.data();
      length = static_cast<uint32_t>(rewritten.size());
    }
    size_t done = 0;
    while (done < length) {
      sim::SecureResponder::Output out;
      done += device_.OnHostBytes(bytes + done, length - done, out);
      if (out.textWasSecure) {
        deviceText.emplace_back(out.text, out.text + out.textLength);
      } else {
        devicePlainText.append(out.text, out.text + out.textLength);
      }
      if (out.replyLength == 0) continue;
      Bytes reply(out.reply, out.reply + out.replyLength);
      if (tamper) tamper(deviceReplies.size(), reply);
      deviceReplies.push_back(reply);
      DeviceSends(reply);
    }
    return true;
  }

  uint32_t HostReads(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs) {
    const int32_t untilReady = platform::TickDiff(readyAt_, clock_.NowMs());
    if (toHost_.empty() || untilReady > static_cast<int32_t>(timeoutMs)) {
      clock_.SleepMs(timeoutMs);  // nothing within the wait
      return 0;
    }
    if (untilReady > 0) clock_.SleepMs(static_cast<uint32_t>(untilReady));
    const uint32_t n = std::min<uint32_t>({capacity, chunk, static_cast<uint32_t>(toHost_.size())});
    std::copy_n(toHost_.begin(), n, buffer);
    toHost_.erase(toHost_.begin(), toHost_.begin() + n);
    return n;
  }

  platform::ManualClock& clock_;
  sim::SecureResponder& device_;
  std::deque<uint8_t> toHost_;
  uint32_t readyAt_ = 0;
};

}  // namespace tarvex::secure::testing
