// The search for the device: the first interface with the configured ids wins, and nothing
// behind it is opened, not even for a look at its ids.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/library_test_peer.h"
#include "support/virtual_rig.h"

namespace tarvex::testing {
namespace {

struct FakeInterface {
  std::string path;
  uint16_t vendorId;
  uint16_t productId;
  bool probeOpens = true;  // false: held by the system, the probe open fails
};

// What the fake bus saw: which paths it probe-opened, in order, and which it opened.
struct BusRecord {
  std::vector<std::string> probed;
  std::vector<std::string> opened;
};

class SilentDevice final : public platform::HidDevice {
 public:
  platform::IoResult WriteReport(const uint8_t (&)[platform::kOutputReportSize],
                                 uint32_t) override {
    platform::IoResult result;
    result.status = platform::IoStatus::kOk;
    return result;
  }
  platform::IoResult ReadReport(uint8_t (&)[platform::kInputReportSize], uint32_t) override {
    platform::IoResult result;
    result.status = platform::IoStatus::kTimeout;
    return result;
  }
  void Interrupt() override {}
};

class FakeBus final : public platform::HidBus {
 public:
  FakeBus(std::vector<FakeInterface> interfaces, bool listAvailable, BusRecord& record)
      : interfaces_(std::move(interfaces)), listAvailable_(listAvailable), record_(record) {}

  bool Enumerate(const platform::InterfaceVisitor& visit, uint32_t& error) override {
    if (!listAvailable_) {
      error = 5;
      return false;
    }
    for (const FakeInterface& candidate : interfaces_) {
      record_.probed.push_back(candidate.path);
      if (!candidate.probeOpens) continue;
      if (visit({candidate.path, candidate.vendorId, candidate.productId}) ==
          platform::Visit::kStop) {
        break;
      }
    }
    return true;
  }

  std::unique_ptr<platform::HidDevice> Open(const std::string& path,
                                            platform::OpenFailure&) override {
    record_.opened.push_back(path);
    return std::make_unique<SilentDevice>();
  }

 private:
  std::vector<FakeInterface> interfaces_;
  bool listAvailable_;
  BusRecord& record_;
};

struct SearchCase {
  const char* name;
  std::vector<FakeInterface> interfaces;
  bool listAvailable;
  std::vector<std::string> probed;  // in this order, and no other
  std::string opened;               // "" when the search fails
  std::string lastError;
};

class DiscoveryTest : public ::testing::TestWithParam<SearchCase> {
 protected:
  VirtualRig rig;
  BusRecord record;
  platform::Platform platform{rig.clock, rig.system, rig.crypto, [this](const std::string&) {
                                return std::make_unique<FakeBus>(GetParam().interfaces,
                                                                 GetParam().listAvailable, record);
                              }};
  Library library{platform};
};

TEST_P(DiscoveryTest, StopsAtTheFirstMatch) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(LibraryTestPeer::Link(library).OpenHidLink(), !c.opened.empty());

  EXPECT_EQ(record.probed, c.probed);
  if (c.opened.empty()) {
    EXPECT_TRUE(record.opened.empty());
  } else {
    EXPECT_EQ(record.opened, std::vector<std::string>{c.opened});
  }
  char text[config::LastError::kCapacity];
  LibraryTestPeer::LastError(library).Peek(text);
  EXPECT_EQ(std::string(text), c.lastError);
}

// The default ids are 1209:1001.
const FakeInterface kKeyboard{"keyboard", 0x046D, 0xC31C};
const FakeInterface kMouse{"mouse", 0x046D, 0xC077};
const FakeInterface kOtherModel{"other-model", 0x1209, 0x1002};
const FakeInterface kFirst{"first", 0x1209, 0x1001};
const FakeInterface kSecond{"second", 0x1209, 0x1001};
const FakeInterface kHeld{"held", 0x1209, 0x1001, false};
const std::string kNotFound = "no HID device with VID=1209 PID=1001 found";

INSTANTIATE_TEST_SUITE_P(Buses, DiscoveryTest,
                         ::testing::Values(SearchCase{"FirstOfTwoMatchesAndNothingBehindIt",
                                                      {kKeyboard, kFirst, kMouse, kSecond},
                                                      true,
                                                      {"keyboard", "first"},
                                                      "first",
                                                      ""},
                                           SearchCase{"MatchAtTheFrontProbesOnlyIt",
                                                      {kFirst, kKeyboard, kMouse},
                                                      true,
                                                      {"first"},
                                                      "first",
                                                      ""},
                                           SearchCase{"HeldInterfaceIsSkipped",
                                                      {kHeld, kOtherModel, kSecond, kMouse},
                                                      true,
                                                      {"held", "other-model", "second"},
                                                      "second",
                                                      ""},
                                           SearchCase{"NoMatchProbesEverything",
                                                      {kKeyboard, kOtherModel, kHeld},
                                                      true,
                                                      {"keyboard", "other-model", "held"},
                                                      "",
                                                      kNotFound},
                                           SearchCase{"NoInterfaces", {}, true, {}, "", kNotFound},
                                           SearchCase{"ListNotAvailable",
                                                      {kFirst},
                                                      false,
                                                      {},
                                                      "",
                                                      "SetupDiGetClassDevs failed (error 5)"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tarvex::testing
