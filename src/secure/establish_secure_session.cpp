// Starting a secure session over the device link: drain what the device still had to say, then
// run the handshake with the link's report transport.
#include <cstring>

#include "interface/library.h"

namespace tarvex {
namespace {

constexpr int kDrainPolls = 4;
constexpr uint32_t kHandshakeTimeoutMs = 500;

}  // namespace

bool Library::EstablishSecureSession() {
  secure.WipeSecureSession();
  for (int i = 0; i < kDrainPolls; ++i) link.PollInputReport();
  // Whatever the device sent before the handshake is of no use to it.
  link.ResetRxText();
  std::memcpy(secure.session.MasterKey, settings.MasterKey, sizeof secure.session.MasterKey);
  if (!secure.RunHandshake(&link::HidLink::WriteBytesCallback, &link::HidLink::ReadBytesCallback,
                           &link, kHandshakeTimeoutMs)) {
    log.Trace("[sec] encrypted handshake FAILED (device unauthorized or legacy firmware)\n");
    return false;
  }
  secure.SecureLinkInUse = true;
  log.Trace("[sec] secure session established (AES-128-CTR + HMAC-SHA256)\n");
  return true;
}

}  // namespace tarvex
