#include "wire/line_frame_reader.h"

namespace tarvex::wire {

LineFrameReader::Event LineFrameReader::Take(uint8_t byte, uint32_t nowMs) {
  if (frames_.Buffered() != 0 && nowMs - lastByteMs_ > kPartialFrameTimeoutMs) Reset();
  lastByteMs_ = nowMs;
  *frames_.FreeSpace() = byte;
  frames_.Commit(1);
  size_t length = 0;
  switch (frames_.Take(body_, length)) {
    case BasicFrameAssembler<1>::Result::kBad:
      Reset();  // only this length byte was held: the next byte is read as a length byte
      return Event::kNone;
    case BasicFrameAssembler<1>::Result::kNone:
      return Event::kNone;
    case BasicFrameAssembler<1>::Result::kFrame:
      break;
  }
  if (length == sizeof kIdentityRequestFrame - 1 && body_[0] == kIdentityRequestFrame[1]) {
    return Event::kIdentityRequest;
  }
  // An output report with report id 0 and a payload length the HID layout allows; anything
  // else is dropped, as a USB device drops a report it cannot read.
  InputPayload payload;
  if (length == kOutputReportSize && body_[0] == 0 && ParseOutputReport(body_, length, payload)) {
    return Event::kHostPayload;
  }
  return Event::kNone;
}

}  // namespace tarvex::wire
