// Reaches into a HidLink for tests and fuzz targets: its receive text, its device-lost flag and
// its secure link.
#pragma once

#include <cstdint>
#include <string>

#include "link/hid_link.h"

namespace tarvex::link {

class HidLinkTestPeer {
 public:
  static std::string Held(const HidLink& link) {
    return std::string(link.rxText_, static_cast<size_t>(link.rxCount_));
  }
  static int32_t HeldCount(const HidLink& link) { return link.rxCount_; }
  // The character behind the held text, which keeps it a C string.
  static char TextEnd(const HidLink& link) { return link.rxText_[link.rxCount_]; }
  static void SetDeviceLost(HidLink& link, bool lost) { link.deviceLost_ = lost; }
  static secure::SecureLink& Secure(HidLink& link) { return link.secure_; }
};

}  // namespace tarvex::link
