// The link's life: finding the device by its ids, opening and attaching it, the secure link's
// start, and closing it again.
#include <string>
#include <utility>

#include "link/hid_link.h"

namespace tarvex::link {
namespace {

// Attach: how long the reset may take and the shortest banner that counts.
constexpr uint32_t kResetTimeoutMs = 500;
constexpr size_t kMinBannerLength = 6;

// Secure link start: polls that drain what the device still had to say, and the handshake's
// bound per reply.
constexpr int kDrainPolls = 4;
constexpr uint32_t kHandshakeTimeoutMs = 500;

// Said of a handshake that the device answered and that still failed: a device that speaks the
// secure link and fails it most likely holds another master key.
constexpr char kKeyMismatch[] = " - master key mismatch?";

}  // namespace

HidLink::~HidLink() {
  CloseHidLink();
}

bool HidLink::IsOpen() const {
  const platform::MutexLock lock(deviceMutex_);
  return device_ != nullptr;
}

std::shared_ptr<platform::HidDevice> HidLink::Device() const {
  const platform::MutexLock lock(deviceMutex_);
  return device_;
}

bool HidLink::FindHidDevicePath(std::string& path) {
  const config::Settings& settings = s_.settings;
  // The transport may change between opens; a bus is chosen afresh while no device is open.
  if (!IsOpen()) bus_ = s_.buses(settings.Transport);
  // The first match in the platform's order wins. The search stops there, so interfaces behind
  // it (other people's HID devices) are not opened at every open.
  bool found = false;
  const auto visit = [&](const platform::HidInterfaceInfo& candidate) {
    if (candidate.vendorId != settings.Vid || candidate.productId != settings.Pid) {
      return platform::Visit::kNext;
    }
    path = candidate.path;
    found = true;
    return platform::Visit::kStop;
  };
  uint32_t error = 0;
  if (bus_ && !bus_->Enumerate(visit, error)) {
    s_.lastError.SetLastErrorText("SetupDiGetClassDevs failed (error %lu)",
                                  static_cast<unsigned long>(error));
    return false;
  }
  if (found) return true;
  const std::string reason = bus_ ? bus_->AbsentReason() : std::string();
  if (!reason.empty()) {
    s_.lastError.SetLastErrorText("%s", reason.c_str());
    s_.log.Trace("[hid] %s\n", reason.c_str());
    return false;
  }
  s_.lastError.SetLastErrorText("no HID device with VID=%04X PID=%04X found", settings.Vid,
                                settings.Pid);
  return false;
}

bool HidLink::OpenHidLink() {
  if (IsOpen()) return true;
  std::string path;
  if (!FindHidDevicePath(path)) {
    bus_.reset();
    return false;
  }
  platform::OpenFailure failure;
  std::unique_ptr<platform::HidDevice> opened = bus_->Open(path, failure);
  if (!opened) {
    if (failure.atEvents) {
      s_.lastError.SetLastErrorText("CreateEvent failed (error %lu)",
                                    static_cast<unsigned long>(failure.error));
    } else {
      s_.lastError.SetLastErrorText("CreateFileA(%s) failed (error %lu)", path.c_str(),
                                    static_cast<unsigned long>(failure.error));
    }
    bus_.reset();
    return false;
  }
  {
    const platform::MutexLock lock(deviceMutex_);
    device_ = std::move(opened);
  }
  rxCapacity_ = s_.settings.Standard ? kLongRxCapacity : kRxCapacity;
  ResetRxText();
  gone_ = false;
  goneWriteLogged_ = false;
  s_.log.Trace("[hid] opened %s (VID=%04X PID=%04X)\n", path.c_str(), s_.settings.Vid,
               s_.settings.Pid);
  return true;
}

void HidLink::CloseHidLink() {
  std::shared_ptr<platform::HidDevice> closing;
  {
    const platform::MutexLock lock(deviceMutex_);
    closing = std::move(device_);
  }
  // The device's destructor cancels what is outstanding and closes its handles, here or when
  // the last thread still using it lets go.
  closing.reset();
  bus_.reset();
  rxCount_ = 0;
  gone_ = false;
  goneWriteLogged_ = false;
}

void HidLink::InterruptPoll() {
  // Under the lock, so the device cannot be destroyed meanwhile.
  const platform::MutexLock lock(deviceMutex_);
  if (device_) device_->Interrupt();
}

void HidLink::ResetForOpen() {
  deviceLost_ = false;
  CloseHidLink();
  ResetRxText();
  secure_.EndSecureLink();
}

void HidLink::CloseForSession() {
  // A PassThruReadMsgs on another thread may be polling through the secure link.
  const std::unique_lock<std::mutex> io = LockDeviceForCommand();
  secure_.EndSecureLink();
  s_.log.Trace("[close step] secure session wiped\n");
  CloseHidLink();
  s_.log.Trace("[close step] port closed\n");
}

void HidLink::EraseSecrets() {
  secure_.WipeSecureSession();
  secure_.EraseMasterKey();
}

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
          "device unauthorized: secure handshake failed (encrypted link required)%s",
          secure_.DeviceProofRefused() ? kKeyMismatch : "");
      s_.log.Trace("[detect] secure handshake failed, RequireSecure=1 -> reject device\n");
      return false;
    }
    s_.log.Trace("[detect] secure handshake failed; RequireSecure=0 -> plaintext fallback\n");
    secure_.EndSecureLink();
  }

  std::string answer;
  if (RunCommand("ATZ", kResetTimeoutMs, answer) && answer.size() >= kMinBannerLength &&
      answer.find("ELM327") != std::string::npos) {
    s_.log.Trace("[detect] HID device responds like ELM327 simulator\n");
    return true;
  }
  CloseHidLink();
  // The refused device's session key is of no further use.
  secure_.WipeSecureSession();
  s_.lastError.SetLastErrorText("HID device found but does not respond like ELM327");
  return false;
}

bool HidLink::EstablishSecureSession() {
  secure_.WipeSecureSession();
  for (int i = 0; i < kDrainPolls; ++i) PollInputReport();
  // Whatever the device sent before the handshake is of no use to it.
  ResetRxText();
  secure_.SetMasterKey(s_.settings.MasterKey);
  if (!secure_.RunHandshake(&HidLink::WriteBytesCallback, &HidLink::ReadBytesCallback, this,
                            kHandshakeTimeoutMs)) {
    s_.log.Trace("[sec] encrypted handshake FAILED (device unauthorized or legacy firmware)\n");
    if (secure_.DeviceProofRefused()) {
      s_.log.Trace("[sec] the device answered the hello, then the handshake failed%s\n",
                   kKeyMismatch);
    } else if (secure_.DeviceAnsweredHandshake()) {
      s_.log.Trace("[sec] the device answered the hello, then the handshake broke off\n");
    }
    return false;
  }
  s_.log.Trace("[sec] secure session established (AES-128-CTR + HMAC-SHA256)\n");
  return true;
}

bool HidLink::SecureLinkActive() const {
  return s_.settings.SecureEnabled && secure_.Established();
}

bool HidLink::SecureLinkDropped() const {
  return s_.settings.SecureEnabled && secure_.Phase() == secure::SecurePhase::kDropped;
}

std::unique_lock<std::mutex> HidLink::LockDeviceForCommand() {
  return s_.gate.LockForCommand([this] { InterruptPoll(); });
}

}  // namespace tarvex::link
