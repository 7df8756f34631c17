// OpenDeviceBytes on an established session, fed with device input cut into calls at places
// the input chooses. The first byte is the cut: 0 feeds the rest whole, n feeds it n bytes per
// call. The corpus holds records sealed under kFuzzSessionKey so that mutations start from
// records whose tags check out.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/manual_clock.h"
#include "platform/platform.h"
#include "secure/secure_link.h"
#include "support/secure_link_test_peer.h"
#include "wire/wire_constants.h"

namespace {

using tarvex::secure::SecureLink;

constexpr uint8_t kFuzzSessionKey[16] = {0x46, 0x55, 0x5A, 0x5A, 0x2D, 0x73, 0x65, 0x73,
                                         0x73, 0x69, 0x6F, 0x6E, 0x2D, 0x6B, 0x65, 0x79};

void Check(bool condition) {
  if (!condition) std::abort();
}

bool AllZero(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarvex::platform::ManualClock clock;
  if (size == 0) return 0;
  SecureLink link(tarvex::platform::DefaultPlatform().crypto, clock);
  std::memcpy(tarvex::secure::SecureLinkTestPeer::Session(link).SessionKey, kFuzzSessionKey,
              sizeof kFuzzSessionKey);
  tarvex::secure::SecureLinkTestPeer::SetPhase(link, tarvex::secure::SecurePhase::kEstablished);

  const size_t step = data[0] == 0 ? size : data[0];
  // Room for every byte of input as text: what a call opens must fit it.
  static uint8_t text[1 << 20];
  for (size_t offset = 1; offset < size;) {
    const size_t n = size - offset < step ? size - offset : step;
    const uint32_t held = tarvex::secure::SecureLinkTestPeer::Session(link).RecordFill;
    uint32_t textLength = 0;
    const bool kept = link.OpenDeviceBytes(data + offset, static_cast<uint32_t>(n), text,
                                           sizeof text, textLength);
    // Text comes only from the bytes of records, never more than they held.
    Check(textLength <= held + n);
    if (!kept) {
      // A dropped link leaves nothing of the session behind.
      Check(!link.Established() &&
            tarvex::secure::SecureLinkTestPeer::Session(link).RecordFill == 0);
      Check(AllZero(tarvex::secure::SecureLinkTestPeer::Session(link).SessionKey,
                    sizeof tarvex::secure::SecureLinkTestPeer::Session(link).SessionKey));
      Check(AllZero(tarvex::secure::SecureLinkTestPeer::Session(link).RecordBuf,
                    sizeof tarvex::secure::SecureLinkTestPeer::Session(link).RecordBuf));
      break;
    }
    Check(tarvex::secure::SecureLinkTestPeer::Session(link).RecordFill <
          tarvex::wire::kMaxRecordSize);
    offset += n;
    Check(tarvex::secure::SecureLinkTestPeer::Session(link).RxSeq <=
          (offset - 1) / 14);  // a record takes at least 14 bytes
  }
  return 0;
}
