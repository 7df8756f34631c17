// One written (or periodic) request to the messages a real ECU and interface would produce:
// decoding, the answer's source (built-in table, rate-limit replay, the device, the cache), the
// response id and the companion frames. No locks and no queues: the caller queues the outcome.
#pragma once

#include <cstdint>
#include <optional>

#include "config/settings.h"
#include "config/trace_log.h"
#include "engine/answer_cache.h"
#include "engine/queued_msg.h"
#include "link/command_channel.h"
#include "platform/annotated_mutex.h"
#include "platform/clock.h"
#include "tarvex/j2534.h"

namespace tarvex::engine {

struct RequestOutcome {
  // The transmit indication (the request's first four bytes), or with loopback the whole
  // request as written.
  QueuedMsg echo;
  // For mode 9 only: the first frame of the multi-frame answer.
  std::optional<QueuedMsg> firstFrame;
  QueuedMsg response;
  // Frames of the other ECUs, held until READ_VBATT releases them; none for most requests.
  uint32_t companionCount = 0;
  QueuedMsg companions[3];
};

// What a written request puts in the receive queue ahead of its answer: with loopback, the whole
// message as written (TX_MSG_TYPE); otherwise the 4-byte transmit indication (TX_MSG_TYPE and
// TX_INDICATION, the request's CAN id only).
QueuedMsg TransmitEcho(const PASSTHRU_MSG& request, bool loopback, uint32_t timestamp);

// Where the standard mode's exchange hands each message of the vehicle's answer, as it comes.
class AnswerSink {
 public:
  virtual void Deliver(QueuedMsg&& message) = 0;

 protected:
  ~AnswerSink() = default;
};

class RequestEngine {
 public:
  // Everything is owned by the caller and outlives the engine. `settings` is read per request
  // (DeviceHz, Replay, Standard).
  RequestEngine(platform::Clock& clock, const config::Settings& settings, config::TraceLog& log,
                AnswerCache& cache, link::CommandChannel& channel)
      : clock_(clock), settings_(settings), log_(log), cache_(cache), channel_(channel) {}

  // False when nothing is to be queued: the request cannot be decoded, the rate limit drops it,
  // or neither the device nor the cache has an answer. Runs the device query (which may take
  // seconds) on the calling thread. `loopback` is the LOOPBACK of the channel it was written on.
  bool HandleRequest(const PASSTHRU_MSG& request, bool loopback, RequestOutcome& outcome);

  // The standard mode's road of a request written on an ISO 15765 channel: the whole request
  // goes to the ECU its CAN id addresses (0x7DF every ECU, 0x7E0 to 0x7E7 one), and each
  // message of the answer goes to `sink` in the order it came: a START_OF_MESSAGE indication
  // ahead of a message of several frames, "response pending" answers, each ECU's answer. The
  // transmit echo or indication is the caller's. Runs the device transactions on the calling
  // thread; returns the number of messages delivered.
  uint32_t Exchange(const PASSTHRU_MSG& request, AnswerSink& sink);

  // What PassThruOpen leaves the device set to: requests to 0x7DF, answers without CAN ids.
  void DeviceReset();

 private:
  // The device's addressing (ATSH) and whether it shows CAN ids (ATH1), as last set.
  struct DeviceSetup {
    bool known = true;
    uint16_t header = 0x7DF;
    bool headers = false;
  };
  // Sets the device up for requests to `header` with or without CAN ids, sending only what
  // differs from the last setup. False when a command failed; the setup is then unknown.
  bool EnsureDeviceSetup(uint16_t header, bool headers) TARVEX_REQUIRES(setupMutex_);

  // The answer bytes from the device (up to three reads of stale answers), else from the cache;
  // 0 when neither has one.
  uint32_t RunLiveQuery(uint8_t mode, uint8_t pid, uint8_t (&answer)[128]);

  platform::Clock& clock_;
  const config::Settings& settings_;
  config::TraceLog& log_;
  AnswerCache& cache_;
  link::CommandChannel& channel_;
  // Held from a request's setup commands to its answer, so that no other request re-addresses
  // the device in between.
  platform::Mutex setupMutex_;
  DeviceSetup setup_ TARVEX_GUARDED_BY(setupMutex_);
};

}  // namespace tarvex::engine
