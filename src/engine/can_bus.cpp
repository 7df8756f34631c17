// The standard mode's CAN channel as a bus: a frame written to an ECU of the vehicle is what the
// ECU receives. A single-frame request is answered with the ECU's frames as they are on the
// bus; of an answer in several frames the first frame comes at once and the consecutive frames
// when the application's flow control asks for them, in blocks of its block size, its
// separation time apart.
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "engine/can_ids.h"
#include "engine/framed_answer.h"
#include "engine/request_decoding.h"
#include "engine/request_engine.h"

namespace tarvex::engine {
namespace {

// ISO 15765-4 sends every frame with 8 data bytes; the device shows only the used ones.
constexpr uint32_t kFrameBytes = 8;

QueuedMsg BusFrameMsg(uint32_t protocol, const CanFrame& frame) {
  uint8_t data[4 + kFrameBytes] = {};
  PutCanId(data, frame.canId);
  std::memcpy(data + 4, frame.bytes, frame.length);
  QueuedMsg message;
  message.ProtocolID = protocol;
  message.DataSize = 4 + kFrameBytes;
  message.ExtraDataIndex = 4 + kFrameBytes;
  message.SetData(data, 4 + kFrameBytes);
  return message;
}

// STmin of a flow control in microseconds: 0 to 127 ms, or 100 to 900 us; reserved values
// count as the longest (ISO 15765-2).
uint32_t SeparationUs(uint8_t stMin) {
  if (stMin <= 0x7F) return stMin * 1000u;
  if (stMin >= 0xF1 && stMin <= 0xF9) return (stMin - 0xF0) * 100u;
  return 127000u;
}

// Sorts the frames of one answer: the single and first frames that answer the request go out,
// the consecutive frames of an answered first frame are held for the flow control.
class BusReader final : public FrameLines {
 public:
  BusReader(uint8_t service, uint32_t protocol, platform::Clock& clock, AnswerSink& sink,
            std::map<uint32_t, HeldFrames>& held)
      : service_(service), protocol_(protocol), clock_(clock), sink_(sink), held_(held) {}

  void Frame(const CanFrame& frame) override {
    const uint8_t* b = frame.bytes;
    const uint32_t ecu = frame.canId - kResponseIdOffset;
    switch (b[0] >> 4) {
      case 0x0:
        if (frame.length >= 2 && AnswersService(service_, b + 1, frame.length - 1)) {
          held_.erase(ecu);
          Deliver(frame);
        }
        return;
      case 0x1:
        if (frame.length >= 3 && AnswersService(service_, b + 2, frame.length - 2)) {
          HeldFrames& frames = held_[ecu];
          frames = HeldFrames();
          frames.responseId = frame.canId;
          Deliver(frame);
        }
        return;
      case 0x2: {
        const auto found = held_.find(ecu);
        if (found != held_.end() && found->second.responseId == frame.canId) {
          found->second.frames.push_back(BusFrameMsg(protocol_, frame));
        }
        return;
      }
      default:
        return;
    }
  }

  uint32_t delivered() const { return delivered_; }

 private:
  void Deliver(const CanFrame& frame) {
    QueuedMsg message = BusFrameMsg(protocol_, frame);
    message.Timestamp = static_cast<uint32_t>(clock_.NowUs());
    ++delivered_;
    sink_.Deliver(std::move(message));
  }

  uint8_t service_;
  uint32_t protocol_;
  platform::Clock& clock_;
  AnswerSink& sink_;
  std::map<uint32_t, HeldFrames>& held_;
  uint32_t delivered_ = 0;
};

}  // namespace

uint32_t RequestEngine::BusFrame(const PASSTHRU_MSG& frame, AnswerSink& sink) {
  const uint32_t canId = RequestCanId(frame);
  if (!AddressesTheVehicle(canId)) {
    log_.Trace("[exec] frame on can=0x%08lX reaches no ECU\n", static_cast<unsigned long>(canId));
    return 0;
  }
  if (frame.DataSize < 5 || frame.DataSize > 4 + kFrameBytes) {
    log_.Trace("[exec] no CAN frame in message (size=%lu)\n",
               static_cast<unsigned long>(frame.DataSize));
    return 0;
  }
  const uint8_t* b = frame.Data + 4;
  const uint32_t length = frame.DataSize - 4;
  switch (b[0] >> 4) {
    case 0x0: {
      const uint32_t n = b[0] & 0x0Fu;
      if (n == 0 || n >= length) break;
      // A new request ends what the ECU still had to send of an earlier answer.
      {
        const platform::MutexLock lock(heldMutex_);
        if (canId == kFunctionalId) {
          held_.clear();
        } else {
          held_.erase(canId);
        }
      }
      return BusRequest(frame, b + 1, n, sink);
    }
    case 0x3:
      if (canId != kFunctionalId && length >= 3) {
        return FlowControl(canId, b[0] & 0x0Fu, b[1], b[2], sink);
      }
      break;
    default:
      break;
  }
  log_.Trace("[exec] frame %02X on can=0x%03lX is no request the ECUs answer\n", b[0],
             static_cast<unsigned long>(canId));
  return 0;
}

uint32_t RequestEngine::BusRequest(const PASSTHRU_MSG& frame, const uint8_t* request,
                                   uint32_t length, AnswerSink& sink) {
  const platform::MutexLock lock(heldMutex_);
  BusReader reader(request[0], frame.ProtocolID, clock_, sink, held_);
  RunExchange(RequestCanId(frame), request, length, reader,
              [&reader] { return reader.delivered() > 0; });
  // First frames whose consecutive frames never came hold nothing.
  for (auto it = held_.begin(); it != held_.end();) {
    it = it->second.frames.empty() ? held_.erase(it) : std::next(it);
  }
  return reader.delivered();
}

uint32_t RequestEngine::FlowControl(uint32_t ecuId, uint32_t status, uint8_t blockSize,
                                    uint8_t stMin, AnswerSink& sink) {
  const platform::MutexLock lock(heldMutex_);
  const auto found = held_.find(ecuId);
  if (found == held_.end()) return 0;
  // 1 is "wait": the next flow control says when; 2 is "overflow": the ECU gives up.
  if (status == 1) return 0;
  if (status != 0) {
    held_.erase(found);
    return 0;
  }
  HeldFrames& held = found->second;
  const uint32_t gapUs = SeparationUs(stMin);
  uint32_t sent = 0;
  while (!held.frames.empty() && (blockSize == 0 || sent < blockSize)) {
    if (sent > 0 && gapUs > 0) clock_.SleepMs((gapUs + 999) / 1000);
    QueuedMsg message = std::move(held.frames.front());
    held.frames.pop_front();
    message.Timestamp = static_cast<uint32_t>(clock_.NowUs());
    sink.Deliver(std::move(message));
    ++sent;
  }
  if (held.frames.empty()) held_.erase(found);
  return sent;
}

}  // namespace tarvex::engine
