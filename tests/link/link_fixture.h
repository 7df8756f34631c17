// A HidLink on the virtual vehicle, driven directly (not through PassThruOpen): plain link, no
// pacing, the log on, and the vehicle recording what the host sends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/virtual_rig.h"

namespace tarvex::testing {

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    rig.library.settings.SecureEnabled = false;
    rig.library.settings.QueryPaceMs = 0;
    rig.library.log.OpenLogFile();
    rig.vehicle->RecordHostTraffic(true);
  }

  link::HidLink& Link() { return rig.library.link; }
  std::string Held() { return std::string(Link().RxText, static_cast<size_t>(Link().RxCount)); }
  std::string LastError() {
    char text[config::LastError::kCapacity];
    rig.library.lastError.Peek(text);
    return text;
  }
  std::string Log() { return rig.system.ReadLog(); }
  bool LogHas(const std::string& line) { return Log().find(line) != std::string::npos; }

  VirtualRig rig;
};

}  // namespace tarvex::testing
