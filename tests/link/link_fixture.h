// A HidLink on the virtual vehicle, driven directly (not through PassThruOpen): plain link, no
// pacing, the log on, and the vehicle recording what the host sends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/hid_link_test_peer.h"
#include "support/library_test_peer.h"
#include "support/virtual_rig.h"
#include "wire/wire_constants.h"

namespace tarvex::testing {

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    LibraryTestPeer::Settings(rig.library).SecureEnabled = false;
    LibraryTestPeer::Settings(rig.library).QueryPaceMs = 0;
    LibraryTestPeer::Log(rig.library).OpenLogFile();
    rig.vehicle->RecordHostTraffic(true);
  }

  link::HidLink& Link() { return LibraryTestPeer::Link(rig.library); }
  std::string Held() { return link::HidLinkTestPeer::Held(Link()); }
  std::string LastError() {
    char text[config::LastError::kCapacity];
    LibraryTestPeer::LastError(rig.library).Peek(text);
    return text;
  }
  std::string Log() { return rig.system.ReadLog(); }
  bool LogHas(const std::string& line) { return Log().find(line) != std::string::npos; }

  VirtualRig rig;
};

// A secure link through the attach, as PassThruOpen makes it.
class SecureLinkTest : public LinkTest {
 protected:
  SecureLinkTest() {
    LibraryTestPeer::Settings(rig.library).SecureEnabled = true;
    LibraryTestPeer::Settings(rig.library).RequireSecure = true;
  }

  // Host records sent since the last hello, as (sequence number, length byte).
  std::vector<std::pair<uint32_t, uint8_t>> RecordsAfterLastHello() {
    std::vector<std::pair<uint32_t, uint8_t>> records;
    for (const auto& report : rig.vehicle->HostReports()) {
      const uint8_t* payload = report.data() + 2;
      if (payload[0] == wire::kMsgHello && payload[1] == 0x00) records.clear();
      if (payload[0] == wire::kHostRecord && report[1] >= 6) {
        records.emplace_back(payload[2] | payload[3] << 8 | payload[4] << 16 |
                                 static_cast<uint32_t>(payload[5]) << 24,
                             payload[1]);
      }
    }
    return records;
  }
};

}  // namespace tarvex::testing
