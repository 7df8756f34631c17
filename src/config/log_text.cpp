#include "config/log_text.h"

namespace tarvex::config {
namespace {

bool Printable(char c) {
  return c >= 0x20 && c <= 0x7E;
}

// The part of the message that is its own text, without its line end.
size_t BodyLength(const char* message, size_t length) {
  return length > 0 && message[length - 1] == '\n' ? length - 1 : length;
}

}  // namespace

bool IsLogText(const char* message, size_t length) {
  const size_t body = BodyLength(message, length);
  for (size_t i = 0; i < body; ++i) {
    if (!Printable(message[i])) return false;
  }
  return true;
}

std::string ToLogText(const char* message, size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const size_t body = BodyLength(message, length);
  std::string out;
  out.reserve(length + 16);
  for (size_t i = 0; i < body; ++i) {
    const char c = message[i];
    if (Printable(c)) {
      out.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  out.append(message + body, length - body);
  return out;
}

}  // namespace tarvex::config
