// Text written into a fixed buffer: what does not fit is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device {

class TextWriter {
 public:
  TextWriter(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Put(char c) {
    if (size_ < capacity_) {
      buffer_[size_++] = c;
    } else {
      cut_ = true;
    }
  }
  void Put(const char* text) {
    while (*text != '\0') Put(*text++);
  }
  void Put(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) Put(text[i]);
  }
  // `digits` upper-case hex digits of `value`, most significant first.
  void Hex(uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) Put(kDigits[(value >> (4 * i)) & 0xF]);
  }

  // `value` in decimal digits.
  void Decimal(uint32_t value) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) Put(digits[--n]);
  }

  size_t size() const { return size_; }
  // True once a character did not fit.
  bool cut() const { return cut_; }
  // More room, up to what the buffer really has (room held back for a closing text).
  void Extend(size_t capacity) { capacity_ = capacity; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t size_ = 0;
  bool cut_ = false;
};

}  // namespace tarvex::device
