// One written (or periodic) request to the messages a real ECU and interface would produce.
#include <cstring>

#include "engine/builtin_replies.h"
#include "engine/request_decoding.h"
#include "interface/channel_config.h"
#include "interface/library.h"
#include "interface/message_times.h"

namespace tarvex {
namespace {

void PutCanId(uint8_t* data, uint32_t id) {
  data[0] = static_cast<uint8_t>(id >> 24);
  data[1] = static_cast<uint8_t>(id >> 16);
  data[2] = static_cast<uint8_t>(id >> 8);
  data[3] = static_cast<uint8_t>(id);
}

}  // namespace

void Library::HandleRequest(const PASSTHRU_MSG& request) {
  HandleRequest(request, state.session);
}

void Library::HandleRequest(const PASSTHRU_MSG& request, uint32_t session, uint32_t channel) {
  interface::MessageTimes times(platform.clock, settings.Standard);
  engine::DecodedRequest decoded;
  if (!engine::DecodeRequest(request, decoded)) {
    log.Trace("[exec] cannot extract mode/pid from request (size=%lu)\n",
              static_cast<unsigned long>(request.DataSize));
    return;
  }
  const uint8_t mode = decoded.mode;
  const uint8_t pid = decoded.pid;

  uint8_t answer[128];
  uint32_t n = 0;
  bool builtIn = false;
  if (const uint8_t* reply = engine::LookupGoldenReply(mode, pid)) {
    std::memcpy(answer, reply, 6);
    n = 6;
    builtIn = true;
    log.Trace("[exec] bitmap pid=0x%02X -> golden 6-byte reply\n", pid);
  } else if (settings.DeviceHz != 0) {
    switch (cache.ApplyRateLimit(mode, pid, settings, log, answer, n)) {
      case engine::RateLimitOutcome::kDrop:
        return;
      case engine::RateLimitOutcome::kReplayed:
        break;
      case engine::RateLimitOutcome::kNotLimited:
        n = 0;
        break;
    }
  }
  if (n == 0) {
    n = RunLiveQuery(mode, pid, answer);
    if (n == 0) return;
  }

  const uint32_t reqCan = engine::RequestCanId(request);
  const uint32_t respCan = engine::ResponseCanId(reqCan);
  uint8_t data[4 + sizeof answer] = {};
  PutCanId(data, respCan);
  std::memcpy(data + 4, answer, n);
  interface::QueuedMsg response;
  response.ProtocolID = request.ProtocolID;
  response.Timestamp = times.Response();
  response.DataSize = n + 4;
  response.ExtraDataIndex = n + 4;
  response.SetData(data, n + 4);
  log.Trace(
      "[exec] queue resp reqCan=0x%08lX respCan=0x%08lX DataSize=%lu Data[0..7]=[%02X %02X %02X "
      "%02X %02X %02X %02X %02X]\n",
      static_cast<unsigned long>(reqCan), static_cast<unsigned long>(respCan),
      static_cast<unsigned long>(response.DataSize), data[0], data[1], data[2], data[3], data[4],
      data[5], data[6], data[7]);

  const bool loopback = LoopbackOn(channel);
  {
    std::lock_guard lock(state.StateLock);
    // A request that outlived its open (a close and a new open meanwhile) queues nothing.
    if (session != state.session) return;
    QueueRx(interface::TransmitEcho(request, loopback, times.Echo()));
    if (mode == 9) {
      interface::QueuedMsg firstFrame;
      firstFrame.ProtocolID = request.ProtocolID;
      firstFrame.RxStatus = 0x02;
      firstFrame.Timestamp = times.FirstFrame();
      firstFrame.DataSize = 4;
      firstFrame.SetData(data, 4);
      QueueRx(std::move(firstFrame));
    }
    if (PassesFilters(response)) {
      QueueRx(response);
      if (builtIn || (mode == 1 && (pid == 0x0C || pid == 0x0D))) {
        HoldCompanionFrames(response, answer, n, respCan, pid);
      }
    }
  }
  SignalRx();
}

void Library::HoldCompanionFrames(const interface::QueuedMsg& response, const uint8_t* answer,
                                  uint32_t n, uint32_t respCan, uint8_t pid) {
  const uint8_t(*payloads)[6] = engine::CompanionPayloads(pid);
  for (uint32_t k = 0; k < 3; ++k) {
    uint8_t data[4 + 128] = {};
    PutCanId(data, respCan + engine::kCompanionIdOffsets[k]);
    if (payloads != nullptr) {
      std::memcpy(data + 4, payloads[k], 6);
    } else {
      std::memcpy(data + 4, answer, n);
    }
    interface::QueuedMsg companion;
    companion.ProtocolID = response.ProtocolID;
    companion.Timestamp = interface::MessageTimes::Companion(platform.clock, settings.Standard,
                                                             response.Timestamp, k);
    companion.DataSize = n + 4;
    companion.ExtraDataIndex = n + 4;
    companion.SetData(data, payloads != nullptr ? 10 : n + 4);
    log.Trace("[exec] companion(hold) can=0x%08lX data=[%02X %02X %02X %02X %02X %02X]\n",
              static_cast<unsigned long>(respCan + engine::kCompanionIdOffsets[k]), data[4],
              data[5], data[6], data[7], data[8], data[9]);
    if (PassesFilters(companion) &&
        interface::PushCapped(state.HoldQueue, std::move(companion), interface::kHoldQueueCapacity,
                              state.holdOverflowing)) {
      log.Trace("[exec] HoldQueue full (%u frames): the oldest are dropped until READ_VBATT\n",
                static_cast<unsigned>(interface::kHoldQueueCapacity));
    }
  }
}

}  // namespace tarvex
