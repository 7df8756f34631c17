// The device on the STM32: the host line's frames in, the device's answers out. This first
// image answers the identity request and every command line with the ELM327's "?" (a command it
// does not know); the device core takes that place later.
#include <cstddef>
#include <cstdint>

#include "device/link/line_frames.h"
#include "device/stm32/board.h"

namespace {

namespace device = tarvex::device;
namespace board = tarvex::device::stm32;

constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x1001;

void SendIdentity() {
  uint8_t frame[device::kIdentityFrameSize];
  device::EncodeIdentityFrame(kVendorId, kProductId, frame);
  board::SendLine(frame, sizeof frame);
}

// Device bytes go out in input reports of at most 63 bytes each.
void SendDeviceBytes(const uint8_t* bytes, size_t length) {
  while (length > 0) {
    uint8_t frame[device::kMaxInputReportFrameSize];
    const size_t frameSize = device::EncodeInputReportFrame(bytes, length, frame);
    if (!board::SendLine(frame, frameSize)) return;
    bytes += frameSize - 2;
    length -= frameSize - 2;
  }
}

// Counts the carriage returns of the host's command text: one answer each.
void AnswerCommands(const uint8_t* text, size_t length) {
  static constexpr uint8_t kUnknownCommand[] = {'?', '\r', '\r', '>'};
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') SendDeviceBytes(kUnknownCommand, sizeof kUnknownCommand);
  }
}

}  // namespace

void tarvex::device::stm32::RunDevice() {
  board::BoardStart();
  device::LineFrameReader reader;
  SendIdentity();  // for whoever listens from the start; a later host asks for it
  for (;;) {
    uint8_t byte = 0;
    while (board::ReceiveLineByte(byte)) {
      switch (reader.Take(byte, board::Milliseconds())) {
        case device::LineFrameReader::Event::kIdentityRequest:
          SendIdentity();
          break;
        case device::LineFrameReader::Event::kHostPayload:
          AnswerCommands(reader.Payload(), reader.PayloadLength());
          break;
        case device::LineFrameReader::Event::kNone:
          break;
      }
    }
    board::IdleUntilInterrupt();
  }
}
