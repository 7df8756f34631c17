// The device's side of the secure link on host bytes the fuzzer chooses: plain text, handshake
// messages and host records, raw or made by the library's own handshake and record sealing, so
// that mutations also reach the code behind a completed handshake and a checked tag.
//
// Input: one flags byte (bit 0: run a handshake first), then steps, each an operation byte, a
// length byte and that many bytes (fewer at the end):
//   op % 4 == 0  the bytes as raw host bytes, (op / 4 + 1) bytes per call
//   op % 4 == 1  the bytes as command text, sealed in host records by the library
//   op % 4 == 2  the same, with one bit of the sealed bytes flipped (its place from op / 4)
//   op % 4 == 3  a new handshake
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/manual_clock.h"
#include "platform/platform.h"
#include "secure/secure_link.h"
#include "sim/secure_responder.h"
#include "support/secure_link_test_peer.h"
#include "support/secure_text.h"
#include "wire/wire_constants.h"

namespace {

using tarvex::fuzz::Check;
using tarvex::sim::SecureResponder;

constexpr uint8_t kMasterKey[16] = {0x4B, 0x45, 0x59, 0x2D, 0x66, 0x6F, 0x72, 0x2D,
                                    0x66, 0x75, 0x7A, 0x7A, 0x69, 0x6E, 0x67, 0x21};

// The device behind an in-memory link: host bytes go into the responder at once, its replies
// wait for the host's reads.
struct Device {
  explicit Device(tarvex::platform::ManualClock& c)
      : clock(c), responder(tarvex::platform::DefaultPlatform().crypto) {
    responder.SetMasterKey(kMasterKey);
  }

  // Feeds host bytes, at most `perCall` per call, checking each call's contract.
  void Feed(const uint8_t* bytes, size_t length, size_t perCall) {
    for (size_t done = 0; done < length;) {
      const size_t offered = length - done < perCall ? length - done : perCall;
      SecureResponder::Output out;
      const size_t used = responder.OnHostBytes(bytes + done, offered, out);
      Check(used >= 1 && used <= offered);
      Check(out.replyLength <= sizeof out.reply && out.textLength <= sizeof out.text);
      if (out.replyLength >= 1 && out.reply[0] == tarvex::wire::kDeviceLocked) {
        // A refused record leaves nothing of the session behind.
        Check(out.replyLength == 3 && !responder.Established());
        Check(responder.HoldsNoSessionSecrets());
        ++notices;
      }
      toHost.insert(toHost.end(), out.reply, out.reply + out.replyLength);
      if (out.textWasSecure) {
        secureText.append(reinterpret_cast<const char*>(out.text), out.textLength);
      }
      done += used;
    }
  }

  static bool Write(const uint8_t* bytes, uint32_t length, void* context) {
    static_cast<Device*>(context)->Feed(bytes, length, length);
    return true;
  }

  static uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, void* context) {
    auto& self = *static_cast<Device*>(context);
    const size_t held = self.toHost.size() - self.readAt;
    if (held == 0) {
      self.clock.SleepMs(timeoutMs);
      return 0;
    }
    const size_t n = held < capacity ? held : capacity;
    std::memcpy(buffer, self.toHost.data() + self.readAt, n);
    self.readAt += n;
    return static_cast<uint32_t>(n);
  }

  tarvex::platform::ManualClock& clock;
  SecureResponder responder;
  std::vector<uint8_t> toHost;
  size_t readAt = 0;
  std::string secureText;
  size_t notices = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tarvex::platform::ManualClock clock(1000);
  Device device(clock);
  tarvex::secure::SecureLink host(tarvex::platform::DefaultPlatform().crypto, clock);
  std::memcpy(tarvex::secure::SecureLinkTestPeer::Session(host).MasterKey, kMasterKey,
              sizeof kMasterKey);

  // While `clean`, both sides are established and in step: nothing but whole records of the
  // host has reached the device since the handshake.
  bool clean = false;
  auto handshake = [&] {
    device.toHost.clear();
    device.readAt = 0;
    device.notices = 0;
    host.WipeSecureSession();
    const bool ok = host.RunHandshake(&Device::Write, &Device::Read, &device, 500);
    // The host counts a handshake done only on the device's acknowledgement.
    if (ok) Check(device.responder.Established());
    clean = ok;
  };
  if (data[0] & 1) handshake();

  for (size_t at = 1; at + 1 < size;) {
    const uint8_t op = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    const uint8_t* bytes = data + at;
    at += length;

    switch (op % 4) {
      case 0:
        device.Feed(bytes, length, op / 4 + 1u);
        clean = false;
        break;
      case 1: {
        if (length == 0) break;
        device.secureText.clear();
        const bool sent = tarvex::test::SendSecureText(
            host, bytes, static_cast<uint32_t>(length),
            [&](const uint8_t* record, uint32_t n) { return Device::Write(record, n, &device); });
        if (clean) {
          // In step, every record is taken and its text delivered whole, in order.
          Check(sent && device.responder.Established() && device.notices == 0);
          Check(device.secureText == std::string(reinterpret_cast<const char*>(bytes), length));
        }
        break;
      }
      case 2: {
        if (length == 0 || !host.Established()) break;
        std::vector<uint8_t> sealed;
        Check(tarvex::test::SendSecureText(host, bytes, static_cast<uint32_t>(length),
                                           [&](const uint8_t* record, uint32_t n) {
                                             sealed.insert(sealed.end(), record, record + n);
                                             return true;
                                           }));
        const size_t bit = (static_cast<size_t>(op / 4) * 131u) % (sealed.size() * 8);
        sealed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        device.secureText.clear();
        device.Feed(sealed.data(), sealed.size(), sealed.size());
        // A changed record never gets its text through; the records before it may.
        if (clean) {
          const std::string sent(reinterpret_cast<const char*>(bytes), length);
          Check(device.secureText.size() <= sent.size() &&
                sent.compare(0, device.secureText.size(), device.secureText) == 0);
          Check(device.secureText.size() <=
                (bit / 8 / tarvex::wire::kMaxRecordSize) * tarvex::wire::kMaxRecordText);
        }
        clean = false;
        break;
      }
      case 3:
        handshake();
        break;
    }
  }
  return 0;
}
