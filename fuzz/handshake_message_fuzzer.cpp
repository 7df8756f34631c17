// The handshake reader on device bytes chosen by the fuzzer. The first byte steers: bits 0-6
// give the bytes per read (0: all at once), bit 7 runs a whole RunHandshake against the input
// instead of reading messages one after another with ReadHandshakeMessage.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/manual_clock.h"
#include "platform/platform.h"
#include "secure/secure_link.h"
#include "support/secure_link_test_peer.h"

namespace {

using tarvex::secure::SecureLink;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The device's bytes, handed out a few at a time; when they run out, a read waits its whole
// timeout on the manual clock and returns nothing.
struct Device {
  const uint8_t* data;
  size_t left;
  size_t perRead;
  tarvex::platform::ManualClock* clock;

  static uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, void* context) {
    auto& self = *static_cast<Device*>(context);
    if (self.left == 0) {
      self.clock->SleepMs(timeoutMs);
      return 0;
    }
    size_t n = self.left < self.perRead ? self.left : self.perRead;
    if (n > capacity) n = capacity;
    std::memcpy(buffer, self.data, n);
    self.data += n;
    self.left -= n;
    return static_cast<uint32_t>(n);
  }

  static bool Write(const uint8_t* bytes, uint32_t length, void*) {
    Check(bytes != nullptr && length >= 2 && length == 2u + bytes[1]);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tarvex::platform::ManualClock clock(0xFFFFFF00u);  // deadlines across the wrap
  SecureLink link(tarvex::platform::DefaultPlatform().crypto, clock);
  const size_t perRead = (data[0] & 0x7F) == 0 ? size : (data[0] & 0x7F);
  Device device{data + 1, size - 1, perRead, &clock};

  if (data[0] & 0x80) {
    std::memset(tarvex::secure::SecureLinkTestPeer::Session(link).MasterKey, 0x4B,
                sizeof tarvex::secure::SecureLinkTestPeer::Session(link).MasterKey);
    // Without the master key no input can complete the handshake.
    Check(!link.RunHandshake(&Device::Write, &Device::Read, &device, 500));
    Check(!link.Established());
    return 0;
  }
  for (;;) {
    uint8_t type = 0;
    uint8_t payload[255];
    uint32_t length = 0;
    const size_t leftBefore = device.left;
    if (!link.ReadHandshakeMessage(&Device::Read, &device, clock.NowMs() + 500, type, payload,
                                   length)) {
      break;
    }
    Check(length <= sizeof payload);
    Check(leftBefore - device.left >= 2 + length);
  }
  return 0;
}
