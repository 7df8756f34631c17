// Whole texts through a SecureLink, as the link layer moves them: host text sealed record by
// record, device input opened into a string.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "secure/secure_link.h"
#include "wire/wire_constants.h"

namespace tarvex::test {

// Each record goes to `write(bytes, length)` before the next is sealed. False when a seal or a
// write fails; a failed write ends the session, as the link does.
template <typename Write>
bool SendSecureText(secure::SecureLink& link, const uint8_t* text, uint32_t length, Write&& write) {
  uint8_t record[wire::kMaxRecordSize];
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t n = std::min(wire::kMaxRecordText, length - offset);
    const uint32_t size = link.SealHostRecord(text + offset, n, record);
    if (size == 0) return false;
    if (!write(static_cast<const uint8_t*>(record), size)) {
      link.WipeSecureSession();
      return false;
    }
    offset += n;
  }
  return true;
}

// The text of the records that `bytes` complete is appended to `text`.
inline bool OpenSecureText(secure::SecureLink& link, const uint8_t* bytes, uint32_t count,
                           std::string& text) {
  std::vector<uint8_t> opened(count + wire::kMaxRecordSize);
  uint32_t length = 0;
  const bool kept = link.OpenDeviceBytes(bytes, count, opened.data(),
                                         static_cast<uint32_t>(opened.size()), length);
  text.append(opened.begin(), opened.begin() + length);
  return kept;
}

}  // namespace tarvex::test
