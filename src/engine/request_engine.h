// One written (or periodic) request to the messages a real ECU and interface would produce:
// decoding, the answer's source (built-in table, rate-limit replay, the device, the cache), the
// response id and the companion frames. No locks and no queues: the caller queues the outcome.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "config/settings.h"
#include "config/trace_log.h"
#include "engine/answer_cache.h"
#include "engine/framed_answer.h"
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

// What an ECU still has to send of an answer on a CAN channel: the consecutive frames behind
// its first frame, sent when the application's flow control asks for them.
struct HeldFrames {
  uint32_t responseId = 0;
  std::deque<QueuedMsg> frames;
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

  // The standard mode's road of a frame written on a CAN channel, the bus as the ECUs see it:
  // a single-frame request to 0x7DF or 0x7E0 to 0x7E7 is answered with the ECUs' frames; of an
  // answer in several frames the first frame comes at once, the consecutive frames when a flow
  // control frame to the ECU's request id asks for them (its block size, its separation time
  // apart). Any other frame gets no answer. Returns the number of frames delivered.
  uint32_t BusFrame(const PASSTHRU_MSG& frame, AnswerSink& sink);

  // What PassThruOpen leaves the device set to: requests to 0x7DF, answers without CAN ids, and
  // no frames held for a flow control.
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
  // Sends a whole request to the ECUs of `reqCan` and hands the frames of the answer to `lines`,
  // reading on past stale answers until `answered` says the request's answer came.
  void RunExchange(uint32_t reqCan, const uint8_t* payload, uint32_t length, FrameLines& lines,
                   const std::function<bool()>& answered) TARVEX_EXCLUDES(setupMutex_);
  uint32_t BusRequest(const PASSTHRU_MSG& frame, const uint8_t* request, uint32_t length,
                      AnswerSink& sink) TARVEX_EXCLUDES(heldMutex_);
  // A flow control frame (status, block size, STmin) to the ECU of request id `ecuId`.
  uint32_t FlowControl(uint32_t ecuId, uint32_t status, uint8_t blockSize, uint8_t stMin,
                       AnswerSink& sink) TARVEX_EXCLUDES(heldMutex_);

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
  // Held answers of the CAN channel, by the request id of their ECU. Taken before setupMutex_.
  platform::Mutex heldMutex_;
  std::map<uint32_t, HeldFrames> held_ TARVEX_GUARDED_BY(heldMutex_);
};

}  // namespace tarvex::engine
