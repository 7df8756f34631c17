#include "device/core/elm_interpreter.h"

#include "device/core/text_writer.h"

namespace tarvex::device {
namespace {

// A single CAN frame carries at most 7 bytes after its length byte; longer answers travel as
// an ISO 15765 first frame and consecutive frames.
constexpr size_t kSingleFrameMax = 7;
constexpr size_t kFirstFrameData = 6;
constexpr size_t kConsecutiveFrameData = 7;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

uint8_t HexValue(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

class ElmInterpreter::Reply {
 public:
  Reply(ElmInterpreter& elm, char* out, size_t capacity)
      : elm_(elm),
        text_(out, capacity > kMinTextCapacity ? capacity - kMinTextCapacity : 0),
        capacity_(capacity) {}

  void Echo(const char* line, size_t length) {
    text_.Put(line, length);
    LineEnd();
  }

  void Command(const char* command, size_t length, uint32_t nowMs) {
    if (length >= 2 && command[0] == 'A' && command[1] == 'T') {
      At(command + 2, length - 2);
    } else {
      Request(command, length, nowMs);
    }
  }

  void Prompt() {
    text_.Extend(capacity_);
    if (text_.cut()) {
      LineEnd();
      text_.Put("BUFFER FULL");
      LineEnd();
    }
    LineEnd();
    text_.Put('>');
  }

  size_t size() const { return text_.size(); }

 private:
  void LineEnd() { text_.Put(elm_.lineFeeds_ ? "\r\n" : "\r"); }

  void Line(const char* text) {
    text_.Put(text);
    LineEnd();
  }

  void At(const char* at, size_t length) {
    AtMatch match;
    if (!FindAtCommand(at, length, match)) return Line("?");
    const char* arg = match.argument;
    const bool on = match.argumentLength == 1 && arg[0] == '1';
    switch (match.command) {
      case AtCommand::kReset:
        RestoreDefaults();
        LineEnd();
        return Line(elm_.banner_);
      case AtCommand::kDefaults:
        RestoreDefaults();
        break;
      case AtCommand::kIdentify:
        return Line(elm_.banner_);
      case AtCommand::kDescription:
        return Line(kDescription);
      case AtCommand::kVoltage:
        return Voltage();
      // The answer of a switch already uses its new line end.
      case AtCommand::kEcho:
        elm_.echo_ = on;
        break;
      case AtCommand::kLineFeeds:
        elm_.lineFeeds_ = on;
        break;
      case AtCommand::kSpaces:
        elm_.spaces_ = on;
        break;
      case AtCommand::kHeaders:
        elm_.headers_ = on;
        break;
      case AtCommand::kAutoFormat:
        elm_.autoFormat_ = on;
        break;
      case AtCommand::kSetHeader:
        return SetHeader(arg, match.argumentLength);
      case AtCommand::kSetProtocol:
        SetProtocol(arg, match.argumentLength);
        break;
      case AtCommand::kDescribeProtocol:
        return DescribeProtocol();
      case AtCommand::kProtocolNumber:
        if (elm_.automatic_) text_.Put('A');
        text_.Hex(elm_.searching_ ? 0 : elm_.protocol_, 1);
        return LineEnd();
      case AtCommand::kReceiveFilter:
        SetFilter(arg, match.argumentLength);
        break;
      case AtCommand::kAccepted:
        break;
    }
    Line("OK");
  }

  // ATSH: the CAN id the next requests go to (11-bit ids, three digits).
  void SetHeader(const char* digits, size_t length) {
    uint16_t id = 0;
    for (size_t i = 0; i < length; ++i) id = static_cast<uint16_t>(id << 4 | HexValue(digits[i]));
    if (id > 0x7FF) return Line("?");
    elm_.header_ = id;
    Line("OK");
  }

  void SetProtocol(const char* arg, size_t length) {
    const bool automatic = length == 2 || arg[0] == '0';
    const uint8_t protocol = HexValue(arg[length - 1]);
    elm_.automatic_ = automatic;
    // Automatic search finds the vehicle's protocol, whichever it is asked to try first.
    elm_.protocol_ = automatic ? kVehicleProtocol : protocol;
    elm_.searching_ = automatic;
  }

  void DescribeProtocol() {
    if (elm_.automatic_) {
      text_.Put("AUTO");
      if (elm_.searching_) return LineEnd();
      text_.Put(", ");
    }
    Line(ProtocolName(elm_.protocol_));
  }

  // ATCRA: three digits for an 11-bit id, eight for a 29-bit one, X for any digit; none ends
  // the filter.
  void SetFilter(const char* digits, size_t length) {
    elm_.filterOn_ = length > 0;
    elm_.filterValue_ = 0;
    elm_.filterMask_ = 0;
    for (size_t i = 0; i < length; ++i) {
      const bool any = digits[i] == 'X';
      elm_.filterValue_ = elm_.filterValue_ << 4 | (any ? 0 : HexValue(digits[i]));
      elm_.filterMask_ = elm_.filterMask_ << 4 | (any ? 0 : 0xF);
    }
  }

  // ATRV: the control module voltage the vehicle reports (mode 01 PID 42, in mV), to a tenth
  // of a volt; a vehicle without it shows the nominal battery voltage.
  void Voltage() {
    uint32_t millivolts = 12600;
    uint8_t data[4];
    size_t got = 0;
    if (elm_.model_ != nullptr && elm_.model_->Answer(0x01, 0x42, 0, data, sizeof data, got) &&
        got >= 2) {
      millivolts = static_cast<uint32_t>(data[0]) << 8 | data[1];
    }
    const uint32_t tenths = (millivolts + 50) / 100;
    text_.Decimal(tenths / 10);
    text_.Put('.');
    text_.Decimal(tenths % 10);
    Line("V");
  }

  void RestoreDefaults() {
    elm_.header_ = kFunctionalRequestId;
    elm_.echo_ = true;
    elm_.lineFeeds_ = false;
    elm_.spaces_ = true;
    elm_.headers_ = false;
    elm_.autoFormat_ = true;
    elm_.protocol_ = kVehicleProtocol;
    elm_.automatic_ = false;
    elm_.searching_ = false;
    elm_.filterOn_ = false;
  }

  // What a request on a protocol other than the vehicle's meets: silence on J1850, a failed
  // initialisation on ISO 9141 and KWP, and a bus of the wrong speed or id length on CAN.
  static const char* WrongBus(uint8_t protocol) {
    if (protocol <= 2) return "NO DATA";
    if (protocol <= 5) return "BUS INIT: ...ERROR";
    return "CAN ERROR";
  }

  void Request(const char* command, size_t length, uint32_t nowMs) {
    for (size_t i = 0; i < length; ++i) {
      if (!IsHexDigit(command[i])) return Line("?");
    }
    // An odd digit at the end is the number of responses to wait for.
    size_t limit = 0;
    if (length % 2 != 0) {
      limit = HexValue(command[--length]);
      if (length < 2 || limit == 0) return Line("?");
    }
    uint8_t request[kMaxLine / 2];
    size_t count = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
      request[count++] = static_cast<uint8_t>(HexValue(command[i]) << 4 | HexValue(command[i + 1]));
    }
    if (elm_.protocol_ != kVehicleProtocol) return Line(WrongBus(elm_.protocol_));
    const bool searching = elm_.searching_;
    if (searching) Line("SEARCHING...");
    VehicleModel* model = elm_.model_;
    Collector collector(*this, limit);
    if (model != nullptr && elm_.dataCapacity_ >= 2) {
      const size_t room = elm_.dataCapacity_ < kMaxResponse ? elm_.dataCapacity_ : kMaxResponse;
      model->Request(elm_.header_, request, count, nowMs, elm_.data_, room, collector);
    }
    // The search ends with the first answer; until then the protocol stays unknown.
    if (collector.any()) {
      elm_.searching_ = false;
    } else {
      Line(searching ? "UNABLE TO CONNECT" : "NO DATA");
    }
  }

  bool Passes(uint16_t responseId) const {
    return !elm_.filterOn_ ||
           (responseId & elm_.filterMask_) == (elm_.filterValue_ & elm_.filterMask_);
  }

  // The model's answers, each shown as it comes, up to the number asked for.
  class Collector final : public ResponseSink {
   public:
    Collector(Reply& reply, size_t limit) : reply_(reply), limit_(limit) {}
    void Response(uint16_t responseId, const uint8_t* bytes, size_t length) override {
      if (limit_ != 0 && shown_ >= limit_) return;
      if (!reply_.Passes(responseId)) return;
      ++shown_;
      reply_.Frames(responseId, bytes, length);
    }
    void Text(const char* line) override {
      ++shown_;
      reply_.Line(line);
    }
    bool any() const { return shown_ > 0; }

   private:
    Reply& reply_;
    size_t limit_;
    size_t shown_ = 0;
  };

  void Bytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (i > 0 && elm_.spaces_) text_.Put(' ');
      text_.Hex(bytes[i], 2);
    }
  }

  void Separator() {
    if (elm_.spaces_) text_.Put(' ');
  }

  void Header(uint16_t id) {
    text_.Hex(id, 3);
    Separator();
  }

  // With headers every CAN frame is shown as it is; without, a multi-frame answer shows the
  // total length and then the frame data behind a frame index ("0:", "1:", ...).
  void Frames(uint16_t id, const uint8_t* bytes, size_t total) {
    const bool raw = elm_.headers_ || !elm_.autoFormat_;
    if (total <= kSingleFrameMax) {
      if (raw) {
        const uint8_t length = static_cast<uint8_t>(total);
        if (elm_.headers_) Header(id);
        Bytes(&length, 1);
        Separator();
      }
      Bytes(bytes, total);
      return LineEnd();
    }
    if (!raw) {
      text_.Hex(static_cast<uint32_t>(total), 3);
      LineEnd();
    }
    size_t offset = 0;
    for (unsigned index = 0; offset < total; ++index) {
      const size_t room = index == 0 ? kFirstFrameData : kConsecutiveFrameData;
      const size_t n = room < total - offset ? room : total - offset;
      if (raw) {
        if (elm_.headers_) Header(id);
        uint8_t pci[2];
        size_t pciLength = 1;
        if (index == 0) {
          pci[0] = static_cast<uint8_t>(0x10 | (total >> 8));
          pci[1] = static_cast<uint8_t>(total & 0xFF);
          pciLength = 2;
        } else {
          pci[0] = static_cast<uint8_t>(0x20 | (index & 0x0F));
        }
        Bytes(pci, pciLength);
        Separator();
      } else {
        text_.Hex(index & 0x0F, 1);
        text_.Put(':');
        Separator();
      }
      Bytes(bytes + offset, n);
      LineEnd();
      offset += n;
    }
  }

  ElmInterpreter& elm_;
  TextWriter text_;
  size_t capacity_;
};

size_t ElmInterpreter::Execute(const char* line, size_t length, uint32_t nowMs, char* out,
                               size_t capacity) {
  if (line == nullptr) length = 0;
  if (length > kMaxLine) length = kMaxLine;
  Reply reply(*this, out, capacity);
  // The echo goes out as the characters arrive, so it follows the setting before the command.
  if (echo_) reply.Echo(line, length);

  // The command as the ELM327 reads it: spaces and NULs dropped, letters in upper case.
  char command[kMaxLine];
  size_t commandLength = 0;
  for (size_t i = 0; i < length; ++i) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\0') continue;
    command[commandLength++] = Upper(line[i]);
  }
  // A bare carriage return repeats the previous command.
  if (commandLength == 0) {
    for (size_t i = 0; i < lastCommandLength_; ++i) command[i] = lastCommand_[i];
    commandLength = lastCommandLength_;
  }
  if (commandLength > 0) {
    for (size_t i = 0; i < commandLength; ++i) lastCommand_[i] = command[i];
    lastCommandLength_ = commandLength;
    reply.Command(command, commandLength, nowMs);
  }
  reply.Prompt();
  return reply.size();
}

}  // namespace tarvex::device
