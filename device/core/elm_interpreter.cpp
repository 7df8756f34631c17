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

  void RestoreDefaults() {
    elm_.echo_ = true;
    elm_.lineFeeds_ = false;
    elm_.spaces_ = true;
    elm_.headers_ = false;
  }

  void Request(const char* command, size_t length, uint32_t nowMs) {
    if (length % 2 != 0) return Line("?");
    for (size_t i = 0; i < length; ++i) {
      if (!IsHexDigit(command[i])) return Line("?");
    }
    if (length < 4) return Line("NO DATA");
    const uint8_t mode = static_cast<uint8_t>(HexValue(command[0]) << 4 | HexValue(command[1]));
    const uint8_t pid = static_cast<uint8_t>(HexValue(command[2]) << 4 | HexValue(command[3]));
    VehicleModel* model = elm_.model_;
    if (model == nullptr || elm_.dataCapacity_ < 2) return Line("NO DATA");
    const char* error = model->ErrorText(mode, pid);
    if (error != nullptr) return Line(error);

    uint8_t* response = elm_.data_;
    size_t room = elm_.dataCapacity_ < kMaxResponse ? elm_.dataCapacity_ : kMaxResponse;
    size_t length2 = 0;
    if (!model->Answer(mode, pid, nowMs, response + 2, room - 2, length2)) {
      return Line("NO DATA");
    }
    response[0] = static_cast<uint8_t>(mode + 0x40);
    response[1] = pid;
    const size_t total = 2 + (length2 < room - 2 ? length2 : room - 2);
    Frames(response, total);
  }

  void Bytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (i > 0 && elm_.spaces_) text_.Put(' ');
      text_.Hex(bytes[i], 2);
    }
  }

  void Separator() {
    if (elm_.spaces_) text_.Put(' ');
  }

  void Header() {
    text_.Hex(kResponderId, 3);
    Separator();
  }

  // With headers every CAN frame is shown as it is; without, a multi-frame answer shows the
  // total length and then the frame data behind a frame index ("0:", "1:", ...).
  void Frames(const uint8_t* bytes, size_t total) {
    if (total <= kSingleFrameMax) {
      if (elm_.headers_) {
        const uint8_t length = static_cast<uint8_t>(total);
        Header();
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
        Header();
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
