/*
 * Turns one decoded OBD-II request into the messages a real ECU and interface would queue.
 * HandleRequest takes its answer bytes from the golden table, from a rate-limit replay, or from a
 * live device query that falls back to the cache. It then builds the response on the id derived
 * from the request's CAN id, the transmit echo, a first-frame indication for mode 9, and three
 * companion frames for built-in answers and for mode 1 pids 0x0C and 0x0D. All timestamps come
 * from one MessageTimes created at the start, so each stamp follows the order of the calls to it.
 */
#include <algorithm>
#include <cstring>

#include "engine/builtin_replies.h"
#include "engine/can_ids.h"
#include "engine/message_times.h"
#include "engine/request_decoding.h"
#include "engine/request_engine.h"

namespace tarvex::engine {
namespace {

// Companion k of `response`, on respCan + kCompanionIdOffsets[k]: the pid's own payload, or a
// copy of the answer.
QueuedMsg MakeCompanion(const QueuedMsg& response, const uint8_t* answer, uint32_t n,
                        uint32_t respCan, const uint8_t (*payloads)[6], uint32_t k,
                        uint32_t timestamp) {
  // Four CAN-id bytes and then at most 128 answer bytes. The buffer is zeroed so that SetData's
  // trimming of trailing zeros stops at real data.
  uint8_t data[4 + 128] = {};
  PutCanId(data, respCan + kCompanionIdOffsets[k]);
  // With a payload table, each companion carries its own 6 bytes (10 bytes with the id). Without
  // one, it repeats the answer.
  if (payloads != nullptr) {
    std::memcpy(data + 4, payloads[k], 6);
  } else {
    std::memcpy(data + 4, answer, n);
  }
  QueuedMsg companion;
  companion.ProtocolID = response.ProtocolID;
  companion.Timestamp = timestamp;
  companion.DataSize = n + 4;
  companion.ExtraDataIndex = n + 4;
  companion.SetData(data, payloads != nullptr ? 10 : n + 4);
  return companion;
}

}  // namespace

QueuedMsg TransmitEcho(const PASSTHRU_MSG& request, bool loopback, uint32_t timestamp) {
  QueuedMsg echo;
  echo.ProtocolID = request.ProtocolID;
  echo.TxFlags = request.TxFlags;
  echo.Timestamp = timestamp;
  if (loopback) {
    // Clamped so that a DataSize larger than Data never reads past the array.
    const uint32_t size = std::min<uint32_t>(request.DataSize, sizeof request.Data);
    echo.RxStatus = TX_MSG_TYPE;
    echo.DataSize = size;
    echo.ExtraDataIndex = size;
    echo.SetData(request.Data, size);
  } else {
    // Without loopback, only the 4-byte CAN id is echoed.
    echo.RxStatus = TX_MSG_TYPE | TX_INDICATION;
    echo.DataSize = 4;
    echo.SetData(request.Data, 4);
  }
  return echo;
}

bool RequestEngine::HandleRequest(const PASSTHRU_MSG& request, bool loopback,
                                  RequestOutcome& outcome) {
  MessageTimes times(clock_, settings_.Standard);
  DecodedRequest decoded;
  if (!DecodeRequest(request, decoded)) {
    log_.Trace("[exec] cannot extract mode/pid from request (size=%lu)\n",
               static_cast<unsigned long>(request.DataSize));
    return false;
  }
  const uint8_t mode = decoded.mode;
  const uint8_t pid = decoded.pid;

  uint8_t answer[128];
  uint32_t n = 0;
  bool builtIn = false;
  // A golden reply is always 6 bytes and marks the answer as built in, which later triggers the
  // companions.
  if (const uint8_t* reply = LookupGoldenReply(mode, pid)) {
    std::memcpy(answer, reply, 6);
    n = 6;
    builtIn = true;
    log_.Trace("[exec] bitmap pid=0x%02X -> golden 6-byte reply\n", pid);
  } else if (settings_.DeviceHz != 0) {
    // kDrop queues nothing. kReplayed leaves the replayed bytes in answer and n. kNotLimited
    // clears n so that the live query runs.
    switch (cache_.ApplyRateLimit(mode, pid, settings_, log_, answer, n)) {
      case RateLimitOutcome::kDrop:
        return false;
      case RateLimitOutcome::kReplayed:
        break;
      case RateLimitOutcome::kNotLimited:
        n = 0;
        break;
    }
  }
  if (n == 0) {
    if (settings_.Standard) {
      // An exchange may have left the device addressing one ECU, with CAN ids shown.
      const platform::MutexLock lock(setupMutex_);
      // Returns the device to broadcast requests at 0x7DF without CAN ids before the plain query.
      EnsureDeviceSetup(0x7DF, false);
      n = RunLiveQuery(mode, pid, answer);
    } else {
      n = RunLiveQuery(mode, pid, answer);
    }
    if (n == 0) return false;
  }

  const uint32_t reqCan = RequestCanId(request);
  // For example, a request on 0x7DF is answered on 0x7E8.
  const uint32_t respCan = ResponseCanId(reqCan);
  uint8_t data[4 + sizeof answer] = {};
  PutCanId(data, respCan);
  std::memcpy(data + 4, answer, n);
  QueuedMsg& response = outcome.response;
  response = QueuedMsg();
  response.ProtocolID = request.ProtocolID;
  // In microsecond mode this reads the clock and records the time the answer came, which
  // FirstFrame reuses. It must therefore be called before FirstFrame.
  response.Timestamp = times.Response();
  response.DataSize = n + 4;
  response.ExtraDataIndex = n + 4;
  response.SetData(data, n + 4);
  log_.Trace(
      "[exec] queue resp reqCan=0x%08lX respCan=0x%08lX DataSize=%lu Data[0..7]=[%02X %02X %02X "
      "%02X %02X %02X %02X %02X]\n",
      static_cast<unsigned long>(reqCan), static_cast<unsigned long>(respCan),
      static_cast<unsigned long>(response.DataSize), data[0], data[1], data[2], data[3], data[4],
      data[5], data[6], data[7]);

  // The echo is built after the response. In millisecond mode its stamp reads the clock now, so it
  // is not earlier than the response's.
  outcome.echo = TransmitEcho(request, loopback, times.Echo());

  outcome.firstFrame.reset();
  // A mode 9 answer comes as a multi-frame message. Its START_OF_MESSAGE indication carries only
  // the 4 id bytes.
  if (mode == 9) {
    QueuedMsg& firstFrame = outcome.firstFrame.emplace();
    firstFrame.ProtocolID = request.ProtocolID;
    firstFrame.RxStatus = START_OF_MESSAGE;
    firstFrame.Timestamp = times.FirstFrame();
    firstFrame.DataSize = 4;
    firstFrame.SetData(data, 4);
  }

  outcome.companionCount = 0;
  if (builtIn || (mode == 1 && (pid == 0x0C || pid == 0x0D))) {
    // A null table makes each companion repeat the answer instead.
    const uint8_t(*payloads)[6] = CompanionPayloads(pid);
    for (uint32_t k = 0; k < 3; ++k) {
      // The companions are stamped 1, 2 and 3 units after the response's stamp in microsecond
      // mode.
      outcome.companions[k] = MakeCompanion(response, answer, n, respCan, payloads, k,
                                            times.Companion(response.Timestamp, k));
    }
    outcome.companionCount = 3;
  }
  return true;
}

}  // namespace tarvex::engine
