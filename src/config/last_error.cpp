#include "config/last_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tarvex::config {

void LastError::SetLastErrorText(const char* format, ...) {
  char formatted[kCapacity];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(formatted, sizeof formatted, format, args);
  va_end(args);
  if (n < 0) formatted[0] = '\0';
  std::lock_guard lock(mutex_);
  std::memcpy(text_, formatted, sizeof text_);
}

bool LastError::Empty() const {
  std::lock_guard lock(mutex_);
  return text_[0] == '\0';
}

const char* LastError::Take(char* out, size_t capacity) {
  std::lock_guard lock(mutex_);
  const char* source = text_[0] != '\0' ? text_ : "No error";
  const size_t length = std::strlen(source);
  const size_t n = length < capacity - 1 ? length : capacity - 1;
  std::memmove(out, source, n);
  out[n] = '\0';
  text_[0] = '\0';
  return out;
}

void LastError::Peek(char (&out)[kCapacity]) const {
  std::lock_guard lock(mutex_);
  std::memcpy(out, text_, sizeof out);
}

}  // namespace tarvex::config
