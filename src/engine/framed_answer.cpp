/*
 * Turns the device's answer text into CAN frames, and those frames into whole ISO 15765 messages.
 * ReadFrameLines splits the text at CR or LF and hands each line that parses as a frame to a
 * FrameLines sink. MessageAssembler is such a sink: it keeps one Assembly for each CAN id whose
 * message is still incomplete, and reports first frames and finished messages to its FrameEvents.
 * ReadFramedAnswer joins the two with a fresh assembler, so a partial message never carries over
 * from one text to the next.
 */
#include "engine/framed_answer.h"

namespace tarvex::engine {
namespace {

// The largest total that a first frame's 12-bit length field can carry.
constexpr uint32_t kMaxMessage = 0xFFF;
constexpr uint32_t kFrameBytes = 8;
// A first frame spends two of its eight bytes on the frame type and length. A consecutive frame
// spends one byte on the frame type and sequence number.
constexpr uint32_t kFirstFrameData = 6;
constexpr uint32_t kConsecutiveFrameData = 7;
// Messages of different ids under way at once; an answer holds a handful of ECUs at most.
constexpr size_t kMaxAssemblies = 16;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseFrameLine(std::string_view line, CanFrame& frame) {
  // Room for an 8-digit id plus 16 data digits. Any more digits make the line fail to parse.
  char digits[8 + 2 * kFrameBytes];
  size_t count = 0;
  for (const char c : line) {
    if (c == ' ' || c == '\t') continue;
    if (HexValue(c) < 0 || count == sizeof digits) return false;
    digits[count++] = c;
  }
  // An odd digit count means a 3-digit id followed by whole bytes. For example, "7E8 03 41 0C" has
  // 9 digits, which gives id 0x7E8 and (9-3)/2 = 3 bytes. An even count means an 8-digit id.
  const size_t idDigits = count % 2 != 0 ? 3 : 8;
  // At least one data byte must follow the id.
  if (count < idDigits + 2) return false;
  const size_t byteCount = (count - idDigits) / 2;
  if (byteCount > kFrameBytes) return false;
  frame.canId = 0;
  for (size_t i = 0; i < idDigits; ++i) {
    frame.canId = frame.canId << 4 | static_cast<uint32_t>(HexValue(digits[i]));
  }
  for (size_t i = 0; i < byteCount; ++i) {
    frame.bytes[i] = static_cast<uint8_t>(HexValue(digits[idDigits + 2 * i]) << 4 |
                                          HexValue(digits[idDigits + 2 * i + 1]));
  }
  frame.length = static_cast<uint32_t>(byteCount);
  return true;
}

}  // namespace

uint32_t ReadFrameLines(std::string_view text, FrameLines& lines) {
  uint32_t frames = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    CanFrame frame;
    if (ParseFrameLine(text.substr(start, end - start), frame)) {
      ++frames;
      lines.Frame(frame);
    }
    start = end + 1;
  }
  return frames;
}

void MessageAssembler::Frame(const CanFrame& frame) {
  const uint8_t* b = frame.bytes;
  // The high nibble of the first byte picks the frame type. The parser guarantees that at least
  // one byte is present.
  switch (b[0] >> 4) {
    case 0x0: {  // single frame
      // A new single or first frame from an id abandons any unfinished message of that id. This
      // keeps at most one Assembly per id, which Find and Drop rely on.
      Drop(frame.canId);
      const uint32_t length = b[0] & 0x0Fu;
      // The low nibble is the data length, and it must fit in the bytes shown after it. For "03 41
      // 0C 1A", frame.length is 4, and 3 < 4 passes.
      if (length >= 1 && length < frame.length) events_.Message(frame.canId, b + 1, length);
      return;
    }
    case 0x1: {  // first frame
      Drop(frame.canId);
      // The low nibble of the first byte supplies bits 8 to 11 and the second byte supplies bits 0
      // to 7. For "10 14", the total is 0x014 = 20 bytes.
      const uint32_t total = (b[0] & 0x0Fu) << 8 | (frame.length > 1 ? b[1] : 0u);
      // A total of 6 bytes or fewer would have fitted in a single frame. The cap on assemblies
      // bounds memory when ids keep starting messages.
      if (frame.length != kFrameBytes || total <= kFirstFrameData || total > kMaxMessage ||
          assemblies_.size() >= kMaxAssemblies) {
        return;
      }
      Assembly& a = assemblies_.emplace_back();
      a.canId = frame.canId;
      a.total = total;
      a.nextIndex = 1;
      a.bytes.assign(b + 2, b + 2 + kFirstFrameData);
      events_.FirstFrame(frame.canId, total, a.bytes.data(), kFirstFrameData);
      return;
    }
    case 0x2: {  // consecutive frame
      Assembly* a = Find(frame.canId);
      if (a == nullptr) return;
      // A message of 20 bytes takes 6 bytes here, then 7 bytes, then the last 7 bytes (left = 7).
      const uint32_t left = a->total - static_cast<uint32_t>(a->bytes.size());
      const uint32_t n = left < kConsecutiveFrameData ? left : kConsecutiveFrameData;
      // A wrong sequence number or a short frame abandons the whole message.
      if ((b[0] & 0x0F) != a->nextIndex || frame.length < 1 + n) {
        Drop(frame.canId);
        return;
      }
      a->bytes.insert(a->bytes.end(), b + 1, b + 1 + n);
      // Sequence numbers run 1, 2, ..., 15, 0, 1 and so on.
      a->nextIndex = static_cast<uint8_t>((a->nextIndex + 1) & 0x0F);
      if (a->bytes.size() == a->total) {
        // The Assembly is moved out first because Drop erases the element that `a` points to.
        // `done` keeps the bytes alive for the callback.
        const Assembly done = std::move(*a);
        Drop(frame.canId);
        events_.Message(done.canId, done.bytes.data(), done.total);
      }
      return;
    }
    default:  // flow control and anything else: no data of an answer
      return;
  }
}

MessageAssembler::Assembly* MessageAssembler::Find(uint32_t canId) {
  for (Assembly& a : assemblies_) {
    if (a.canId == canId) return &a;
  }
  return nullptr;
}

void MessageAssembler::Drop(uint32_t canId) {
  for (size_t i = 0; i < assemblies_.size(); ++i) {
    if (assemblies_[i].canId == canId) {
      assemblies_.erase(assemblies_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// The assembler lives only for this call, so any message still incomplete at the end of the text
// is discarded without an event.
uint32_t ReadFramedAnswer(std::string_view text, FrameEvents& events) {
  MessageAssembler assembler(events);
  return ReadFrameLines(text, assembler);
}

}  // namespace tarvex::engine
