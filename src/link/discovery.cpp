// Finding the device by its ids, opening it and closing it again.
#include <string>
#include <utility>

#include "link/hid_link.h"

namespace tarvex::link {

HidLink::~HidLink() {
  CloseHidLink();
}

bool HidLink::IsOpen() const {
  std::lock_guard lock(deviceMutex_);
  return device_ != nullptr;
}

std::shared_ptr<platform::HidDevice> HidLink::Device() const {
  std::lock_guard lock(deviceMutex_);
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
    std::lock_guard lock(deviceMutex_);
    device_ = std::move(opened);
  }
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
    std::lock_guard lock(deviceMutex_);
    closing = std::move(device_);
  }
  // The device's destructor cancels what is outstanding and closes its handles, here or when
  // the last thread still using it lets go.
  closing.reset();
  bus_.reset();
  RxCount = 0;
  gone_ = false;
  goneWriteLogged_ = false;
}

void HidLink::InterruptPoll() {
  // Under the lock, so the device cannot be destroyed meanwhile.
  std::lock_guard lock(deviceMutex_);
  if (device_) device_->Interrupt();
}

}  // namespace tarvex::link
