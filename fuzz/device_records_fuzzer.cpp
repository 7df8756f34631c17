// AcceptDeviceBytes on an established session, fed with device input cut into calls at places
// the input chooses. The first byte is the cut: 0 feeds the rest whole, n feeds it n bytes per
// call. The corpus holds records sealed under kFuzzSessionKey so that mutations start from
// records whose tags check out.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/manual_clock.h"
#include "platform/platform.h"
#include "secure/secure_link.h"
#include "wire/wire_constants.h"

namespace {

using tarvex::secure::SecureLink;

constexpr uint8_t kFuzzSessionKey[16] = {0x46, 0x55, 0x5A, 0x5A, 0x2D, 0x73, 0x65, 0x73,
                                         0x73, 0x69, 0x6F, 0x6E, 0x2D, 0x6B, 0x65, 0x79};

void Check(bool condition) {
  if (!condition) std::abort();
}

void Sink(const uint8_t* bytes, uint32_t length, void* context) {
  // Whole plaintext of one record: never empty, never more than a record holds.
  Check(bytes != nullptr && length >= 1 && length <= tarvex::wire::kMaxRecordText);
  *static_cast<uint32_t*>(context) += length;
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
  std::memcpy(link.session.SessionKey, kFuzzSessionKey, sizeof kFuzzSessionKey);
  link.session.Established = true;

  const size_t step = data[0] == 0 ? size : data[0];
  uint32_t delivered = 0;
  for (size_t offset = 1; offset < size;) {
    const size_t n = size - offset < step ? size - offset : step;
    const bool kept =
        link.AcceptDeviceBytes(data + offset, static_cast<uint32_t>(n), &Sink, &delivered);
    if (!kept) {
      // A dropped link leaves nothing of the session behind.
      Check(!link.session.Established && link.session.RecordFill == 0);
      Check(AllZero(link.session.SessionKey, sizeof link.session.SessionKey));
      Check(AllZero(link.session.RecordBuf, sizeof link.session.RecordBuf));
      break;
    }
    Check(link.session.RecordFill < tarvex::wire::kMaxRecordSize);
    offset += n;
    Check(link.session.RxSeq <= (offset - 1) / 14);  // a record takes at least 14 bytes
  }
  return 0;
}
