// Starting a secure session over the device link: drain what the device still had to say, then
// run the handshake with the link's report transport.
#include <cstring>

#include "link/hid_link.h"

namespace tarvex::link {
namespace {

constexpr int kDrainPolls = 4;
constexpr uint32_t kHandshakeTimeoutMs = 500;

}  // namespace

bool HidLink::EstablishSecureSession() {
  secure::SecureLink& secure = s_.secure;
  secure.WipeSecureSession();
  for (int i = 0; i < kDrainPolls; ++i) PollInputReport();
  // Whatever the device sent before the handshake is of no use to it.
  ResetRxText();
  secure.SetMasterKey(s_.settings.MasterKey);
  if (!secure.RunHandshake(&HidLink::WriteBytesCallback, &HidLink::ReadBytesCallback, this,
                           kHandshakeTimeoutMs)) {
    s_.log.Trace("[sec] encrypted handshake FAILED (device unauthorized or legacy firmware)\n");
    return false;
  }
  s_.log.Trace("[sec] secure session established (AES-128-CTR + HMAC-SHA256)\n");
  return true;
}

bool HidLink::SecureLinkActive() const {
  return s_.settings.SecureEnabled && s_.secure.Established();
}

bool HidLink::SecureLinkDropped() const {
  return s_.settings.SecureEnabled && s_.secure.Phase() == secure::SecurePhase::kDropped;
}

std::unique_lock<std::mutex> HidLink::LockDeviceForCommand() {
  return s_.gate.LockForCommand([this] { InterruptPoll(); });
}

}  // namespace tarvex::link
