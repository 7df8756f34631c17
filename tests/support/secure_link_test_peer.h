// Reaches into a SecureLink for tests and fuzz targets: its session's keys, counters and partial
// record, and its phase, set up or checked without a handshake.
#pragma once

#include "secure/secure_link.h"

namespace tarvex::secure {

class SecureLinkTestPeer {
 public:
  static SecureSession& Session(SecureLink& link) { return link.session_; }
  static const SecureSession& Session(const SecureLink& link) { return link.session_; }
  static void SetPhase(SecureLink& link, SecurePhase phase) { link.phase_ = phase; }
  static bool HoldsPreparedKey(const SecureLink& link) { return link.primitives_.HoldsKey(); }
  // A session under `key` with both counters at 0, as a handshake leaves it.
  static void Establish(SecureLink& link, const uint8_t (&key)[16]) {
    for (size_t i = 0; i < sizeof key; ++i) link.session_.SessionKey[i] = key[i];
    link.primitives_.PrepareKey(key);
    link.phase_ = SecurePhase::kEstablished;
  }
};

}  // namespace tarvex::secure
