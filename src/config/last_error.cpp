#include "config/last_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tarvex::config {
namespace {

constexpr char kElision[] = "...";
constexpr size_t kElisionLength = sizeof kElision - 1;
// Below this room a middle cut would leave too little of either end to read.
constexpr size_t kLeastRoomToElide = 24;
// How far a cut may move to fall on a blank.
constexpr size_t kBlankReach = 8;

}  // namespace

void ShortenToFit(const char* text, char* out, size_t room) {
  const size_t length = std::strlen(text);
  if (length <= room || room < kLeastRoomToElide) {
    const size_t n = length < room ? length : room;
    std::memmove(out, text, n);
    out[n] = '\0';
    return;
  }
  // The head ends after a blank near its end; the tail starts at a blank near its start.
  size_t head = (room - kElisionLength) / 2;
  for (size_t i = head; i > head - kBlankReach; --i) {
    if (text[i - 1] == ' ') {
      head = i;
      break;
    }
  }
  size_t tailStart = length - (room - kElisionLength - head);
  for (size_t i = tailStart; i < tailStart + kBlankReach && i < length; ++i) {
    if (text[i] == ' ') {
      tailStart = i;
      break;
    }
  }
  const size_t tail = length - tailStart;
  std::memmove(out, text, head);
  std::memcpy(out + head, kElision, kElisionLength);
  std::memmove(out + head + kElisionLength, text + tailStart, tail);
  out[head + kElisionLength + tail] = '\0';
}

void LastError::SetLastErrorText(const char* format, ...) {
  char formatted[kCapacity];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(formatted, sizeof formatted, format, args);
  va_end(args);
  if (n < 0) formatted[0] = '\0';
  std::lock_guard lock(mutex_);
  std::memcpy(text_, formatted, sizeof text_);
  ++writes_;
}

bool LastError::Empty() const {
  std::lock_guard lock(mutex_);
  return text_[0] == '\0';
}

uint64_t LastError::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

const char* LastError::Take(char* out, size_t capacity) {
  std::lock_guard lock(mutex_);
  ShortenToFit(text_[0] != '\0' ? text_ : "No error", out, capacity - 1);
  text_[0] = '\0';
  return out;
}

void LastError::Peek(char (&out)[kCapacity]) const {
  std::lock_guard lock(mutex_);
  std::memcpy(out, text_, sizeof out);
}

}  // namespace tarvex::config
