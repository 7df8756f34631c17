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

bool Equals(const char* a, size_t length, const char* b) {
  size_t i = 0;
  for (; i < length; ++i) {
    if (b[i] != a[i]) return false;
  }
  return b[i] == '\0';
}

}  // namespace

class ElmInterpreter::Reply {
 public:
  Reply(ElmInterpreter& elm, char* out, size_t capacity) : elm_(elm), text_(out, capacity) {}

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
    if (Equals(at, length, "Z") || Equals(at, length, "WS")) {
      RestoreDefaults();
      LineEnd();
      Line(elm_.banner_);
      return;
    }
    if (Equals(at, length, "I")) return Line(elm_.banner_);
    if (length >= 2 && at[0] == 'S' && at[1] == 'H') return SetHeader(at + 2, length - 2);
    if (Equals(at, length, "D")) {
      RestoreDefaults();
      return Line("OK");
    }
    if (length == 2 && (at[1] == '0' || at[1] == '1')) {
      bool* setting = nullptr;
      switch (at[0]) {
        case 'E':
          setting = &elm_.echo_;
          break;
        case 'L':
          setting = &elm_.lineFeeds_;
          break;
        case 'S':
          setting = &elm_.spaces_;
          break;
        case 'H':
          setting = &elm_.headers_;
          break;
        default:
          break;
      }
      // The answer already uses the new line end.
      if (setting != nullptr) *setting = at[1] == '1';
    }
    // Protocol selection, timeouts and the like change nothing in a simulated vehicle.
    Line("OK");
  }

  // ATSH: the CAN id the next requests go to (11-bit ids, three digits).
  void SetHeader(const char* digits, size_t length) {
    if (length != 3) return Line("?");
    uint16_t id = 0;
    for (size_t i = 0; i < length; ++i) {
      if (!IsHexDigit(digits[i])) return Line("?");
      id = static_cast<uint16_t>(id << 4 | HexValue(digits[i]));
    }
    if (id > 0x7FF) return Line("?");
    elm_.header_ = id;
    Line("OK");
  }

  void RestoreDefaults() {
    elm_.header_ = kFunctionalRequestId;
    elm_.echo_ = true;
    elm_.lineFeeds_ = false;
    elm_.spaces_ = true;
    elm_.headers_ = false;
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
    VehicleModel* model = elm_.model_;
    if (model == nullptr || elm_.dataCapacity_ < 2) return Line("NO DATA");
    const size_t room = elm_.dataCapacity_ < kMaxResponse ? elm_.dataCapacity_ : kMaxResponse;
    Collector collector(*this, limit);
    model->Request(elm_.header_, request, count, nowMs, elm_.data_, room, collector);
    if (!collector.any()) Line("NO DATA");
  }

  // The model's answers, each shown as it comes, up to the number asked for.
  class Collector final : public ResponseSink {
   public:
    Collector(Reply& reply, size_t limit) : reply_(reply), limit_(limit) {}
    void Response(uint16_t responseId, const uint8_t* bytes, size_t length) override {
      if (limit_ != 0 && shown_ >= limit_) return;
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
    if (total <= kSingleFrameMax) {
      if (elm_.headers_) {
        const uint8_t length = static_cast<uint8_t>(total);
        Header(id);
        Bytes(&length, 1);
        Separator();
      }
      Bytes(bytes, total);
      return LineEnd();
    }
    if (!elm_.headers_) {
      text_.Hex(static_cast<uint32_t>(total), 3);
      LineEnd();
    }
    size_t offset = 0;
    for (unsigned index = 0; offset < total; ++index) {
      const size_t room = index == 0 ? kFirstFrameData : kConsecutiveFrameData;
      const size_t n = room < total - offset ? room : total - offset;
      if (elm_.headers_) {
        Header(id);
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
};

size_t ElmInterpreter::Execute(const char* line, size_t length, uint32_t nowMs, char* out,
                               size_t capacity) {
  if (line == nullptr) length = 0;
  if (length > kMaxLine) length = kMaxLine;
  Reply reply(*this, out, capacity);
  // The echo goes out as the characters arrive, so it follows the setting before the command.
  if (echo_) reply.Echo(line, length);

  // The command as the ELM327 reads it: spaces dropped, letters in upper case.
  char command[kMaxLine];
  size_t commandLength = 0;
  for (size_t i = 0; i < length; ++i) {
    if (line[i] == ' ' || line[i] == '\t') continue;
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
