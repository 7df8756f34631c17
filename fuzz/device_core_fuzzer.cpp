// The firmware's whole path for host bytes: the serial line's frames, then the device core with
// the firmware's buffers over the drive cycle. No input makes it read or write outside its
// buffers, send more than one answer's text or one record at once, or keep session secrets past
// a reset.
//
// Input: pairs of bytes, (timing, line byte). A timing byte with its top bit set is a pause of
// (timing & 0x7F) * 8 milliseconds before the line byte; otherwise the byte follows at once.
#include <cstdint>

#include "device/core/device_core.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/elm_interpreter.h"
#include "fuzz_support.h"
#include "wire/line_frame_reader.h"
#include "wire/wire_constants.h"

namespace {

using namespace tarvex::device;
using tarvex::fuzz::Check;
using tarvex::wire::kMaxReportPayload;
using tarvex::wire::LineFrameReader;

class CountingRandom final : public RandomSource {
 public:
  bool Fill(uint8_t* out, size_t length) override {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(next_++);
    return true;
  }

 private:
  unsigned next_ = 0;
};

class CheckingPort final : public DeviceCore::Port {
 public:
  void Send(const uint8_t* bytes, size_t length) override {
    Check(bytes != nullptr && length > 0);
    Check(length <= kTextRoom || length <= tarvex::wire::kMaxRecordSize);
  }
  static constexpr size_t kTextRoom = ElmInterpreter::TextCapacityFor(32);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr size_t kResponse = 32;
  uint8_t response[kResponse];
  char text[ElmInterpreter::TextCapacityFor(kResponse)];
  CountingRandom random;
  CheckingPort port;
  DriveCycleModel model(DriveCycleParams{}, 0);
  DeviceCore core(random, &model, port, {response, sizeof response, text, sizeof text});
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  core.SetMasterKey(key);
  LineFrameReader reader;
  uint32_t now = 0xFFFF0000u;  // the tick wraps during long inputs
  for (size_t i = 0; i + 1 < size; i += 2) {
    if (data[i] & 0x80) now += (data[i] & 0x7Fu) * 8;
    if (reader.Take(data[i + 1], now) == LineFrameReader::Event::kHostPayload) {
      Check(reader.PayloadLength() >= 1 && reader.PayloadLength() <= kMaxReportPayload);
      core.OnHostBytes(reader.Payload(), reader.PayloadLength(), now);
    }
  }
  core.Reset();
  Check(core.responder().HoldsNoSessionSecrets());
  return 0;
}
