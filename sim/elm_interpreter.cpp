#include "sim/elm_interpreter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tarvex::sim {
namespace {

// A single CAN frame carries at most 7 bytes after its length byte; longer answers travel as
// an ISO 15765 first frame and consecutive frames.
constexpr size_t kSingleFrameMax = 7;
constexpr size_t kFirstFrameData = 6;
constexpr size_t kConsecutiveFrameData = 7;
// The length field of a first frame has 12 bits.
constexpr size_t kMaxResponse = 0xFFF;

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  return static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
}

// The command as the ELM327 reads it: spaces dropped, letters in upper case.
std::string Normalise(const std::string& line) {
  std::string command;
  command.reserve(line.size());
  for (char c : line) {
    if (c == ' ' || c == '\t') continue;
    command.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return command;
}

}  // namespace

ElmInterpreter::ElmInterpreter(std::shared_ptr<VehicleModel> model) : model_(std::move(model)) {}

void ElmInterpreter::SetPidError(uint8_t mode, uint8_t pid, const std::string& text) {
  if (text.empty()) {
    pidErrors_.erase({mode, pid});
  } else {
    pidErrors_[{mode, pid}] = text;
  }
}

void ElmInterpreter::RestoreDefaults() {
  echo_ = true;
  lineFeeds_ = false;
  spaces_ = true;
  headers_ = false;
}

std::string ElmInterpreter::Execute(const std::string& line, uint32_t nowMs) {
  // The echo goes out as the characters arrive, so it follows the setting before the command.
  std::string out;
  if (echo_) {
    out = line;
    out += LineEnd();
  }
  std::string command = Normalise(line);
  // A bare carriage return repeats the previous command.
  if (command.empty()) command = lastCommand_;
  if (!command.empty()) {
    lastCommand_ = command;
    out += Answer(command, nowMs);
  }
  out += LineEnd();
  out += '>';
  return out;
}

std::string ElmInterpreter::Answer(const std::string& command, uint32_t nowMs) {
  if (command.size() >= 2 && command[0] == 'A' && command[1] == 'T') {
    return AnswerAt(command.substr(2));
  }
  if (command.size() % 2 != 0) return std::string("?") + LineEnd();
  std::vector<uint8_t> request;
  for (size_t i = 0; i < command.size(); i += 2) {
    if (!IsHexDigit(command[i]) || !IsHexDigit(command[i + 1])) {
      return std::string("?") + LineEnd();
    }
    request.push_back(static_cast<uint8_t>(HexValue(command[i]) << 4 | HexValue(command[i + 1])));
  }
  return AnswerRequest(request, nowMs);
}

std::string ElmInterpreter::AnswerAt(const std::string& at) {
  const std::string ok = std::string("OK") + LineEnd();
  if (at == "Z" || at == "WS") {
    RestoreDefaults();
    return LineEnd() + banner_ + LineEnd();
  }
  if (at == "I") return banner_ + LineEnd();
  if (at == "D") {
    RestoreDefaults();
    return ok;
  }
  if (at.size() == 2 && (at[1] == '0' || at[1] == '1')) {
    const bool on = at[1] == '1';
    bool* setting = nullptr;
    switch (at[0]) {
      case 'E':
        setting = &echo_;
        break;
      case 'L':
        setting = &lineFeeds_;
        break;
      case 'S':
        setting = &spaces_;
        break;
      case 'H':
        setting = &headers_;
        break;
      default:
        break;
    }
    if (setting != nullptr) {
      *setting = on;
      // The answer already uses the new line end.
      return std::string("OK") + LineEnd();
    }
  }
  // Protocol selection, timeouts and the like change nothing in the virtual vehicle.
  return ok;
}

std::string ElmInterpreter::AnswerRequest(const std::vector<uint8_t>& request, uint32_t nowMs) {
  if (request.size() < 2) return std::string("NO DATA") + LineEnd();
  const uint8_t mode = request[0];
  const uint8_t pid = request[1];
  const auto error = pidErrors_.find({mode, pid});
  if (error != pidErrors_.end()) return error->second + LineEnd();

  std::vector<uint8_t> data;
  if (!model_ || !model_->Answer(mode, pid, nowMs, data)) {
    return std::string("NO DATA") + LineEnd();
  }
  std::vector<uint8_t> response;
  response.reserve(data.size() + 2);
  response.push_back(static_cast<uint8_t>(mode + 0x40));
  response.push_back(pid);
  response.insert(response.end(), data.begin(), data.end());
  if (response.size() > kMaxResponse) response.resize(kMaxResponse);
  return FormatResponse(response);
}

std::string ElmInterpreter::HexBytes(const uint8_t* bytes, size_t count) const {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && spaces_) text += ' ';
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

std::string ElmInterpreter::FormatResponse(const std::vector<uint8_t>& bytes) const {
  const char* separator = spaces_ ? " " : "";
  char header[8];
  std::snprintf(header, sizeof header, "%03X", static_cast<unsigned>(kResponderId));
  std::string text;

  if (bytes.size() <= kSingleFrameMax) {
    if (headers_) {
      const uint8_t length = static_cast<uint8_t>(bytes.size());
      text += header;
      text += separator;
      text += HexBytes(&length, 1);
      text += separator;
    }
    text += HexBytes(bytes.data(), bytes.size());
    return text + LineEnd();
  }

  // Multi-frame: with headers every CAN frame is shown as it is; without, the ELM327 shows the
  // total length and then the frame data behind a frame index ("0:", "1:", ...).
  const size_t total = bytes.size();
  char line[24];
  if (!headers_) {
    std::snprintf(line, sizeof line, "%03zX", total);
    text += line;
    text += LineEnd();
  }
  size_t offset = 0;
  for (unsigned index = 0; offset < total; ++index) {
    const size_t room = index == 0 ? kFirstFrameData : kConsecutiveFrameData;
    const size_t n = std::min(room, total - offset);
    if (headers_) {
      text += header;
      text += separator;
      uint8_t pci[2];
      size_t pciLength = 1;
      if (index == 0) {
        pci[0] = static_cast<uint8_t>(0x10 | (total >> 8));
        pci[1] = static_cast<uint8_t>(total & 0xFF);
        pciLength = 2;
      } else {
        pci[0] = static_cast<uint8_t>(0x20 | (index & 0x0F));
      }
      text += HexBytes(pci, pciLength);
      text += separator;
    } else {
      std::snprintf(line, sizeof line, "%X:", index & 0x0F);
      text += line;
      text += separator;
    }
    text += HexBytes(bytes.data() + offset, n);
    text += LineEnd();
    offset += n;
  }
  return text;
}

}  // namespace tarvex::sim
