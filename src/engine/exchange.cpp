// The standard mode's exchange: a whole request to the ECU its CAN id addresses, and the answer,
// read frame by frame with the CAN ids the device shows, handed on message by message.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "engine/can_ids.h"
#include "engine/framed_answer.h"
#include "engine/request_decoding.h"
#include "engine/request_engine.h"

namespace tarvex::engine {
namespace {

// The device takes command lines of up to 255 characters: 127 request bytes in hex.
constexpr uint32_t kMaxRequestBytes = 127;
constexpr uint32_t kSetupTimeoutMs = 500;
// An ECU may answer "response pending" for seconds before its answer (P2* of ISO 15765-4 is
// 5000 ms); a long answer also takes a while to arrive.
constexpr uint32_t kAnswerTimeoutMs = 5000;
constexpr uint32_t kLaterAnswerTimeoutMs = 500;
constexpr int kAttempts = 3;

// The request bytes after the CAN id. J2534-1 writes them without protocol bytes; a first byte
// that is a single-frame length naming exactly the rest (02 01 0D, the form this library's
// default mode reads) is taken as such and left out.
bool RequestPayload(const PASSTHRU_MSG& request, const uint8_t*& bytes, uint32_t& length) {
  if (request.DataSize <= 4 || request.DataSize > sizeof request.Data) return false;
  bytes = request.Data + 4;
  length = request.DataSize - 4;
  if (length >= 3 && bytes[0] >= 2 && bytes[0] <= 7 && bytes[0] == length - 1) {
    ++bytes;
    --length;
  }
  return true;
}

// Hands on the messages of one answer text that answer the request (its service's positive
// response, or a negative response to it); anything else is a stale answer of an earlier
// request.
class Delivery final : public FrameEvents {
 public:
  Delivery(const PASSTHRU_MSG& request, uint8_t service, platform::Clock& clock, AnswerSink& sink)
      : request_(request), service_(service), clock_(clock), sink_(sink) {}

  void FirstFrame(uint32_t canId, uint32_t /*total*/, const uint8_t* head,
                  uint32_t headLength) override {
    if (!AnswersService(service_, head, headLength)) return;
    QueuedMsg indication = Make(canId, START_OF_MESSAGE);
    indication.DataSize = 4;
    indication.ExtraDataIndex = 0;
    uint8_t id[4];
    PutCanId(id, canId);
    indication.SetData(id, 4);
    Deliver(std::move(indication));
  }

  void Message(uint32_t canId, const uint8_t* bytes, uint32_t length) override {
    if (!AnswersService(service_, bytes, length)) return;
    QueuedMsg message = Make(canId, 0);
    message.DataSize = length + 4;
    message.ExtraDataIndex = length + 4;
    uint8_t data[4 + 0xFFF];
    PutCanId(data, canId);
    std::memcpy(data + 4, bytes, length);
    message.SetData(data, length + 4);
    Deliver(std::move(message));
  }

  uint32_t delivered() const { return delivered_; }

 private:
  QueuedMsg Make(uint32_t canId, uint32_t rxStatus) const {
    QueuedMsg message;
    message.ProtocolID = request_.ProtocolID;
    message.RxStatus = rxStatus | (canId > 0x7FF ? CAN_29BIT_ID : 0u);
    message.Timestamp = static_cast<uint32_t>(clock_.NowUs());
    return message;
  }

  void Deliver(QueuedMsg&& message) {
    ++delivered_;
    sink_.Deliver(std::move(message));
  }

  const PASSTHRU_MSG& request_;
  uint8_t service_;
  platform::Clock& clock_;
  AnswerSink& sink_;
  uint32_t delivered_ = 0;
};

}  // namespace

void RequestEngine::DeviceReset() {
  {
    // What the ECUs still had to send belongs to the earlier open.
    const platform::MutexLock lock(heldMutex_);
    held_.clear();
  }
  const platform::MutexLock lock(setupMutex_);
  setup_ = DeviceSetup();
}

bool RequestEngine::EnsureDeviceSetup(uint16_t header, bool headers) {
  std::string answer;
  if (!setup_.known || setup_.header != header) {
    char command[16];
    std::snprintf(command, sizeof command, "ATSH%03X", header);
    setup_.known = false;
    if (!channel_.RunCommand(command, kSetupTimeoutMs, answer)) return false;
    setup_.header = header;
  }
  if (!setup_.known || setup_.headers != headers) {
    setup_.known = false;
    if (!channel_.RunCommand(headers ? "ATH1" : "ATH0", kSetupTimeoutMs, answer)) return false;
    setup_.headers = headers;
  }
  setup_.known = true;
  return true;
}

uint32_t RequestEngine::Exchange(const PASSTHRU_MSG& request, AnswerSink& sink) {
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  if (!RequestPayload(request, payload, length)) {
    log_.Trace("[exec] no request in message (size=%lu)\n",
               static_cast<unsigned long>(request.DataSize));
    return 0;
  }
  const uint32_t reqCan = RequestCanId(request);
  if (!AddressesTheVehicle(reqCan)) {
    log_.Trace("[exec] no ECU at can=0x%08lX -> no answer\n", static_cast<unsigned long>(reqCan));
    return 0;
  }
  Delivery delivery(request, payload[0], clock_, sink);
  MessageAssembler assembler(delivery);
  RunExchange(reqCan, payload, length, assembler, [&delivery] { return delivery.delivered() > 0; });
  return delivery.delivered();
}

void RequestEngine::RunExchange(uint32_t reqCan, const uint8_t* payload, uint32_t length,
                                FrameLines& lines, const std::function<bool()>& answered) {
  if (length > kMaxRequestBytes) {
    log_.Trace("[exec] request of %lu bytes too long for the device -> no answer\n",
               static_cast<unsigned long>(length));
    return;
  }
  std::string command;
  command.reserve(2 * length);
  for (uint32_t i = 0; i < length; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", payload[i]);
    command += hex;
  }
  log_.Trace("[exec] exchange can=0x%03lX -> cmd '%.32s' (%lu bytes)\n",
             static_cast<unsigned long>(reqCan), command.c_str(),
             static_cast<unsigned long>(length));

  const platform::MutexLock lock(setupMutex_);
  if (!EnsureDeviceSetup(static_cast<uint16_t>(reqCan), true)) {
    log_.Trace("[exec] device setup failed -> no answer\n");
    return;
  }
  std::string text;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // Later attempts send nothing: they read the answers that follow a stale one.
    const bool first = attempt == 1;
    if (!channel_.RunCommand(first ? command : std::string(),
                             first ? kAnswerTimeoutMs : kLaterAnswerTimeoutMs, text)) {
      break;
    }
    const uint32_t frames = ReadFrameLines(text, lines);
    if (answered() || text.find("NO DATA") != std::string::npos ||
        text.find("ERROR") != std::string::npos) {
      break;
    }
    // No frame at all and no known answer: not this request's (an "OK" left over, or "?").
    log_.Trace("[exec] stale answer '%.64s' (%lu frames) for cmd '%.32s' -> discard, retry\n",
               text.c_str(), static_cast<unsigned long>(frames), command.c_str());
  }
  log_.Trace("[exec] exchange done\n");
}

}  // namespace tarvex::engine
