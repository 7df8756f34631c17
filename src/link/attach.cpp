// Attaching the device at open: find and open it, secure the link as the settings ask, and
// check that it answers a reset like an ELM327.
#include "link/hid_link.h"

namespace tarvex::link {
namespace {

constexpr uint32_t kResetTimeoutMs = 500;
constexpr size_t kMinBannerLength = 6;

}  // namespace

bool HidLink::AttachDevice() {
  const config::Settings& settings = s_.settings;
  if (!OpenHidLink()) {
    s_.log.Trace("[detect] no matching HID device (VID=%04X PID=%04X)\n", settings.Vid,
                 settings.Pid);
    return false;
  }

  if (settings.SecureEnabled && !EstablishSecureSession()) {
    if (settings.RequireSecure) {
      CloseHidLink();
      s_.lastError.SetLastErrorText(
          "device unauthorized: secure handshake failed (encrypted link required)");
      s_.log.Trace("[detect] secure handshake failed, RequireSecure=1 -> reject device\n");
      return false;
    }
    s_.log.Trace("[detect] secure handshake failed; RequireSecure=0 -> plaintext fallback\n");
    s_.secure.EndSecureLink();
  }

  std::string answer;
  if (RunCommand("ATZ", kResetTimeoutMs, answer) && answer.size() >= kMinBannerLength &&
      answer.find("ELM327") != std::string::npos) {
    s_.log.Trace("[detect] HID device responds like ELM327 simulator\n");
    return true;
  }
  CloseHidLink();
  // The refused device's session key is of no further use.
  s_.secure.WipeSecureSession();
  s_.lastError.SetLastErrorText("HID device found but does not respond like ELM327");
  return false;
}

}  // namespace tarvex::link
