// The firmware's whole path for host bytes: the serial line's frames, then the device core with
// the firmware's buffers over the drive cycle. No input makes it read or write outside its
// buffers, send more than one answer's text or one record at once, or keep session secrets past
// a reset.
//
// Input: pairs of bytes, (timing, line byte). A timing byte with its top bit set is a pause of
// (timing & 0x7F) * 8 milliseconds before the line byte; otherwise the byte follows at once.
//
// The same bytes then go, as text cut at each carriage return, to the interpreter over the two
// ECUs of a vehicle with trouble codes, identifiers and a key rule, with the firmware's buffers;
// and, as binary requests, straight to the ECUs: no request makes them answer outside their
// room or send an answer that is not a response to it.
#include <cstdint>

#include "device/core/device_core.h"
#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/ecu_set.h"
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

constexpr uint8_t kSlowData[] = {0x42};
constexpr uint8_t kSecretData[] = {0xC0, 0xDE, 0x00, 0x01};

DiagnosticSetup VehicleWithFaults(const DtcDefinition (&codes)[4], const DidDefinition (&dids)[2]) {
  DiagnosticSetup setup;
  setup.dtcs = codes;
  setup.dtcCount = 4;
  setup.dids = dids;
  setup.didCount = 2;
  setup.keySteps[0] = {KeyStep::Op::kRotateLeft, 5};
  setup.keySteps[1] = {KeyStep::Op::kAdd, 0x1234};
  setup.keyStepCount = 2;
  return setup;
}

// Every answer is a positive response to the request's service or a negative one about it.
class CheckingSink final : public ResponseSink {
 public:
  CheckingSink(uint8_t service, size_t room) : service_(service), room_(room) {}
  void Response(uint16_t id, const uint8_t* bytes, size_t length) override {
    Check(id == 0x7E8 || id == 0x7E9);
    Check(length >= 1 && length <= room_);
    Check(bytes[0] == static_cast<uint8_t>(service_ + 0x40) ||
          (length == 3 && bytes[0] == 0x7F && bytes[1] == service_));
  }
  void Text(const char*) override { Check(false); }

 private:
  uint8_t service_;
  size_t room_;
};

void CheckEcus(const uint8_t* data, size_t size) {
  DtcDefinition codes[4];
  codes[0].code = 0x0300;
  codes[0].atS = 1;
  codes[0].mil = true;
  codes[0].healS = 40;
  codes[1].code = 0x0217;
  codes[1].onCondition = true;
  codes[1].limit = 20;
  codes[1].pendingS = 3;
  codes[2].code = 0x0700;
  codes[2].ecu = EcuIndex::kTransmission;
  codes[2].confirms = false;
  codes[3].code = 0xC100;
  codes[3].onCondition = true;
  codes[3].quantity = Quantity::kSpeedKmh;
  codes[3].limit = 50;
  codes[3].mil = true;
  const DidDefinition dids[2] = {{EcuIndex::kEngine, 0xF1A0, kSlowData, 1, false, 4000},
                                 {EcuIndex::kTransmission, 0xF1A1, kSecretData, 4, true, 0}};
  const DiagnosticSetup setup = VehicleWithFaults(codes, dids);

  static constexpr size_t kResponse = 128;  // the firmware's room
  uint8_t response[kResponse];
  char text[ElmInterpreter::TextCapacityFor(kResponse)];
  DriveCycleModel cycle(DriveCycleParams{}, 0);
  EcuSet ecus(cycle, setup);
  ElmInterpreter elm(&ecus, response, sizeof response);
  uint32_t now = 0;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != '\r') continue;
    const char* line = reinterpret_cast<const char*>(data + start);
    const size_t length = i - start;
    const size_t written = elm.Execute(line, length, now, text, sizeof text);
    Check(written > 0 && written <= sizeof text && text[written - 1] == '>');
    // The line's bytes as a binary request, to the id its first byte picks.
    if (length > 0) {
      static constexpr uint16_t kIds[] = {0x7DF, 0x7E0, 0x7E1, 0x7E5};
      CheckingSink sink(data[start], kResponse);
      ecus.Request(kIds[data[start] & 3], data + start, length, now, response, kResponse, sink);
    }
    now += 700 + (length > 0 ? data[start] * 50u : 0u);
    start = i + 1;
  }
}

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
  CheckEcus(data, size);
  return 0;
}
