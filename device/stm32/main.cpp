// The device on the STM32: the host line's frames in, the device core in the middle, the core's
// bytes out in input-report frames.
#include <cstddef>
#include <cstdint>

#include "device/core/device_core.h"
#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/ecu_set.h"
#include "device/core/elm_interpreter.h"
#include "device/core/entropy_pool.h"
#include "device/crypto/wipe.h"
#include "device/stm32/board.h"
#include "device/stm32/vehicle_setup.h"
#include "wire/default_master_key.h"
#include "wire/line_frame_reader.h"
#include "wire/wire_constants.h"

namespace {

namespace device = tarvex::device;
namespace board = tarvex::device::stm32;
namespace wire = tarvex::wire;

// Room for the longest answers: several identifiers in one UDS read, a full list of codes.
constexpr size_t kResponseCapacity = 128;
constexpr size_t kTextCapacity = device::ElmInterpreter::TextCapacityFor(kResponseCapacity);
uint8_t responseBuffer[kResponseCapacity];
char textBuffer[kTextCapacity];

void SendIdentity() {
  uint8_t frame[wire::kIdentityFrameSize];
  wire::EncodeIdentity(wire::kDefaultVendorId, wire::kDefaultProductId, frame);
  board::SendLine(frame, sizeof frame);
}

// Device bytes go out in input reports of at most 63 bytes each.
class LinePort final : public device::DeviceCore::Port {
 public:
  void Send(const uint8_t* bytes, size_t length) override {
    while (length > 0) {
      uint8_t frame[wire::kMaxInputReportFrameSize];
      const size_t frameSize = wire::EncodeInputReportFrame(bytes, length, frame);
      if (!board::SendLine(frame, frameSize)) return;
      bytes += frameSize - 2;
      length -= frameSize - 2;
    }
  }
};

// The hardware generator's words when it has them, and always the timing of the host's frames
// against the core clock. QEMU models no generator, so there the nonces rest on that timing
// alone (docs/firmware.md).
class BoardRandom final : public device::RandomSource {
 public:
  void Mix(uint32_t value) { pool_.Mix(&value, sizeof value); }

  bool Fill(uint8_t* out, size_t length) override {
    uint32_t words[8];
    size_t got = 0;
    while (got < 8 && board::HardwareRandomWord(words[got])) ++got;
    pool_.Mix(words, got * sizeof words[0]);
    device::SecureWipe(words, sizeof words);
    Mix(board::TickPhase() ^ (board::Milliseconds() << 18));
    return pool_.Fill(out, length);
  }

 private:
  device::EntropyPool pool_;
};

}  // namespace

void tarvex::device::stm32::RunDevice() {
  board::BoardStart();
  BoardRandom random;
  device::DriveCycleModel cycle(device::DriveCycleParams{}, board::Milliseconds());
  device::EcuSet model(cycle, device::stm32::kVehicleSetup);
  LinePort port;
  device::DeviceCore core(random, &model, port,
                          {responseBuffer, sizeof responseBuffer, textBuffer, sizeof textBuffer});
  uint8_t key[16];
  wire::BuildDefaultMasterKey(key);
  core.SetMasterKey(key);
  device::SecureWipe(key, sizeof key);

  wire::LineFrameReader reader;
  SendIdentity();  // for whoever listens from the start; a later host asks for it
  for (;;) {
    uint8_t byte = 0;
    while (board::ReceiveLineByte(byte)) {
      const uint32_t now = board::Milliseconds();
      switch (reader.Take(byte, now)) {
        case wire::LineFrameReader::Event::kIdentityRequest:
          // A host that starts talking asks first: it meets a device without a session.
          random.Mix(board::TickPhase());
          core.Reset();
          SendIdentity();
          break;
        case wire::LineFrameReader::Event::kHostPayload:
          random.Mix(board::TickPhase() ^ (now << 18));
          core.OnHostBytes(reader.Payload(), reader.PayloadLength(), now);
          break;
        case wire::LineFrameReader::Event::kNone:
          break;
      }
    }
    board::IdleUntilInterrupt();
  }
}
