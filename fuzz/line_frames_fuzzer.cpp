// The device's reader of the host's frames on a serial line, byte by byte with the time each
// byte arrives: a payload is handed over only for a whole output report of consecutive line
// bytes without a gap over the timeout, an identity request only for its two bytes, and no
// input makes it read or write outside its frame.
//
// Input: pairs of bytes, (timing, line byte). A timing byte with its top bit set is a pause of
// (timing & 0x7F) * 2 milliseconds before the line byte; otherwise the byte follows at once.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "wire/line_frame_reader.h"

namespace {

using tarvex::fuzz::Check;
using tarvex::wire::kOutputReportSize;
using tarvex::wire::kPartialFrameTimeoutMs;
using tarvex::wire::LineFrameReader;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LineFrameReader reader;
  std::vector<uint8_t> line;
  std::vector<uint32_t> times;
  uint32_t now = 0xFFFFFF00u;  // the counter wraps during long inputs
  for (size_t i = 0; i + 1 < size; i += 2) {
    if (data[i] & 0x80) now += (data[i] & 0x7Fu) * 2;
    line.push_back(data[i + 1]);
    times.push_back(now);
    const size_t end = line.size();

    // The last `count` line bytes came without a pause over the timeout between them.
    auto unbroken = [&](size_t count) {
      if (end < count) return false;
      for (size_t k = end - count + 1; k < end; ++k) {
        if (times[k] - times[k - 1] > kPartialFrameTimeoutMs) return false;
      }
      return true;
    };

    switch (reader.Take(data[i + 1], now)) {
      case LineFrameReader::Event::kIdentityRequest:
        Check(unbroken(2) && line[end - 2] == 0x01 && line[end - 1] == 0x00);
        break;
      case LineFrameReader::Event::kHostPayload: {
        const size_t length = reader.PayloadLength();
        Check(length >= 1 && length <= 63 && unbroken(1 + kOutputReportSize));
        const uint8_t* frame = line.data() + end - (1 + kOutputReportSize);
        Check(frame[0] == kOutputReportSize && frame[1] == 0 && frame[2] == length);
        Check(std::memcmp(reader.Payload(), frame + 3, length) == 0);
        break;
      }
      case LineFrameReader::Event::kNone:
        break;
    }
  }
  return 0;
}
