// A message as an application writes it: DecodeRequest and the identifiers on their own, then
// the message through PassThruWriteMsgs of a library opened on the in-process virtual vehicle,
// and everything it queued read back (READ_VBATT releasing the held companion frames). The log
// is on, and must stay text.
//
// Input: DataSize (4 bytes, least significant first, any value), ProtocolID (4 bytes), TxFlags
// (4 bytes), then Data (at most 4128 bytes; the rest of Data is zero).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "compose/virtual_bus.h"
#include "engine/request_decoding.h"
#include "fuzz_support.h"
#include "interface/library.h"
#include "platform/manual_clock.h"
#include "platform/platform.h"
#include "sim/virtual_vehicle.h"

namespace {

using tarvex::fuzz::Check;

constexpr char kIni[] = "[Serial]\nLog=1\n[HID]\nQueryPaceMs=0\n";

uint32_t Le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

struct OpenLibrary {
  OpenLibrary()
      : vehicle(std::make_shared<tarvex::sim::VirtualVehicle>(
            tarvex::platform::DefaultPlatform().crypto, clock)),
        platform{clock, system, tarvex::platform::DefaultPlatform().crypto,
                 [this](const std::string&) { return tarvex::compose::MakeVirtualBus(vehicle); }},
        library(platform) {
    system.iniText = kIni;
    uint32_t device = 0;
    Check(library.PassThruOpen(nullptr, &device) == TARVEX_OK);
    Check(library.PassThruConnect(device, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel) ==
          TARVEX_OK);
  }

  tarvex::platform::ManualClock clock{1000000};
  tarvex::fuzz::FuzzSystem system;
  std::shared_ptr<tarvex::sim::VirtualVehicle> vehicle;
  tarvex::platform::Platform platform;
  tarvex::Library library;
  uint32_t channel = 0;
};

void CheckDecoding(const PASSTHRU_MSG& msg) {
  tarvex::engine::DecodedRequest decoded;
  if (tarvex::engine::DecodeRequest(msg, decoded)) {
    Check(msg.DataSize >= 6);
    const uint8_t b = msg.Data[4];
    if (b >= 2 && b <= 7) {
      Check(msg.DataSize >= b + 5u && decoded.mode == msg.Data[5] && decoded.pid == msg.Data[6]);
    } else {
      Check((b == 1 || b == 9) && decoded.mode == b && decoded.pid == msg.Data[5]);
    }
  }
  const uint32_t request = tarvex::engine::RequestCanId(msg);
  if (request <= 0x7FF) Check(tarvex::engine::ResponseCanId(request) <= 0x7FF);
}

// Reads what is queued, without waiting.
uint32_t Drain(OpenLibrary& open) {
  static PASSTHRU_MSG msgs[16];
  uint32_t total = 0;
  for (;;) {
    uint32_t n = 16;
    const uint32_t rc = open.library.PassThruReadMsgs(open.channel, msgs, &n, 0);
    Check(rc == TARVEX_OK || rc == TARVEX_TIMEOUT);
    Check(n <= 16);
    for (uint32_t i = 0; i < n; ++i) {
      Check(msgs[i].DataSize >= 4 && msgs[i].DataSize <= sizeof msgs[i].Data);
    }
    total += n;
    if (n < 16) return total;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OpenLibrary open;
  if (size < 12) return 0;
  static PASSTHRU_MSG msg;
  std::memset(&msg, 0, sizeof msg);
  msg.DataSize = Le32(data);
  msg.ProtocolID = Le32(data + 4);
  msg.TxFlags = Le32(data + 8);
  std::memcpy(msg.Data, data + 12, std::min(size - 12, sizeof msg.Data));

  CheckDecoding(msg);

  open.system.log.clear();
  uint32_t one = 1;
  Check(open.library.PassThruWriteMsgs(open.channel, &msg, &one, 0) == TARVEX_OK);
  // One request gives at most its indication, a first-frame indication and the response.
  Check(Drain(open) <= 3);
  uint32_t volts = 0;
  Check(open.library.PassThruIoctl(open.channel, TARVEX_IOCTL_READ_VBATT, nullptr, &volts) ==
        TARVEX_OK);
  Drain(open);
  Check(tarvex::fuzz::IsTextLog(open.system.log));
  return 0;
}
