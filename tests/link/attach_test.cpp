// The attach outcomes by settings and device, with their last-error texts and log lines.
#include <cstring>
#include <string>

#include "link_fixture.h"
#include "support/hid_link_test_peer.h"
#include "support/secure_link_test_peer.h"

namespace tarvex::testing {
namespace {

// kNonceLost, kHostProofLost: the device answers the hello, and the host's nonce (the device's
// proof, good, came back) is lost on its way.
enum class Device {
  kGood,
  kOtherKey,
  kLegacy,
  kNoBanner,
  kOtherIds,
  kSilent,
  kNonceLost,
  kHostProofLost
};

struct AttachCase {
  const char* name;
  bool secureEnabled;
  bool requireSecure;
  Device device;
  bool attached;
  bool secureInUse;
  std::string lastError;
  std::string logLine;
};

class AttachTest : public LinkTest, public ::testing::WithParamInterface<AttachCase> {
 protected:
  void SetUpDevice(Device device) {
    const uint8_t otherKey[16] = {0xA5};
    switch (device) {
      case Device::kGood:
        break;
      case Device::kOtherKey:
        rig.vehicle->SetMasterKey(otherKey);
        break;
      case Device::kLegacy:
        rig.vehicle->SetLegacyFirmware(true);
        break;
      case Device::kNoBanner:
        rig.vehicle->SetNoElmBanner(true);
        break;
      case Device::kOtherIds:
        rig.vehicle->SetIds(0x1209, 0x1002);
        break;
      case Device::kSilent:
        rig.vehicle->SetAnswerDelayMs(600);
        break;
      case Device::kNonceLost:
        rig.vehicle->FailWriteAfterReports(1, false);
        break;
      case Device::kHostProofLost:
        rig.vehicle->FailWriteAfterReports(2, false);
        break;
    }
  }
};

const char kMismatchLine[] =
    "[sec] the device answered the hello, then the handshake failed - master key mismatch?\n";

TEST_P(AttachTest, OutcomeFollowsSettingsAndHandshake) {
  const AttachCase& c = GetParam();
  rig.stack.settings.SecureEnabled = c.secureEnabled;
  rig.stack.settings.RequireSecure = c.requireSecure;
  SetUpDevice(c.device);

  EXPECT_EQ(Link().AttachDevice(), c.attached);

  EXPECT_EQ(Link().IsOpen(), c.attached);
  EXPECT_EQ((link::HidLinkTestPeer::Secure(rig.stack.link).Phase() != secure::SecurePhase::kOff),
            c.secureInUse);
  EXPECT_EQ(link::HidLinkTestPeer::Secure(rig.stack.link).Established(), c.secureInUse);
  EXPECT_EQ(rig.vehicle->SecureSessionEstablished(), c.secureInUse);
  EXPECT_EQ(LastError(), c.lastError);
  EXPECT_TRUE(LogHas(c.logLine)) << Log();
  // Only a device that answered the hello makes the key the suspect.
  EXPECT_EQ(LogHas(kMismatchLine), c.secureEnabled && c.device == Device::kOtherKey);
  if (c.attached) {
    // The link works for the rest of the open, secure or plain as decided.
    std::string answer;
    ASSERT_TRUE(Link().RunCommand("010D", 1000, answer));
    EXPECT_EQ(answer, "010D\r41 0D 32");
  }
}

const char kResponds[] = "[detect] HID device responds like ELM327 simulator\n";
const char kRejected[] = "device unauthorized: secure handshake failed (encrypted link required)";
const char kNotElm[] = "HID device found but does not respond like ELM327";
// A device that answers the hello and still fails the handshake holds another key, most likely.
const std::string kRejectedAfterAnswer = std::string(kRejected) + " - master key mismatch?";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, AttachTest,
    ::testing::Values(
        AttachCase{"PlainWhenSecureOff", false, true, Device::kGood, true, false, "", kResponds},
        AttachCase{"SecureWhenHandshakePasses", true, true, Device::kGood, true, true, "",
                   "[sec] secure session established (AES-128-CTR + HMAC-SHA256)\n"},
        AttachCase{"SecurePassesWithoutRequire", true, false, Device::kGood, true, true, "",
                   kResponds},
        AttachCase{"RejectedOnOtherKey", true, true, Device::kOtherKey, false, false,
                   kRejectedAfterAnswer,
                   "[detect] secure handshake failed, RequireSecure=1 -> reject device\n"},
        AttachCase{"OtherKeyIsSuggested", true, true, Device::kOtherKey, false, false,
                   kRejectedAfterAnswer, kMismatchLine},
        // Not the keys: nothing says the device holds another.
        AttachCase{"BrokenOffAfterTheHello", true, true, Device::kNonceLost, false, false,
                   kRejected,
                   "[sec] the device answered the hello, then the handshake broke off\n"},
        AttachCase{"BrokenOffAfterAGoodProof", true, true, Device::kHostProofLost, false, false,
                   kRejected,
                   "[sec] the device answered the hello, then the handshake broke off\n"},
        AttachCase{"RejectedLegacy", true, true, Device::kLegacy, false, false, kRejected,
                   "[sec] encrypted handshake FAILED (device unauthorized or legacy firmware)\n"},
        AttachCase{"PlainFallbackLegacy", true, false, Device::kLegacy, true, false, "",
                   "[detect] secure handshake failed; RequireSecure=0 -> plaintext fallback\n"},
        AttachCase{"PlainFallbackOtherKey", true, false, Device::kOtherKey, true, false, "",
                   "[detect] secure handshake failed; RequireSecure=0 -> plaintext fallback\n"},
        AttachCase{"PlainFallbackOtherKeyIsSuggested", true, false, Device::kOtherKey, true, false,
                   "", kMismatchLine},
        AttachCase{"LegacyWithSecureOff", false, true, Device::kLegacy, true, false, "", kResponds},
        AttachCase{"NoElmBanner", false, true, Device::kNoBanner, false, false, kNotElm,
                   "[hid] opened virtual:vehicle (VID=1209 PID=1001)\n"},
        AttachCase{"NoAnswerToReset", false, true, Device::kSilent, false, false, kNotElm,
                   "[hid] opened virtual:vehicle (VID=1209 PID=1001)\n"},
        AttachCase{"NoDevice", true, true, Device::kOtherIds, false, false,
                   "no HID device with VID=1209 PID=1001 found",
                   "[detect] no matching HID device (VID=1209 PID=1001)\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LinkTest, RefusedDeviceLeavesNoSessionKey) {
  rig.stack.settings.SecureEnabled = true;
  rig.vehicle->SetNoElmBanner(true);
  EXPECT_FALSE(Link().AttachDevice());
  const uint8_t zero[16] = {};
  EXPECT_EQ(
      std::memcmp(secure::SecureLinkTestPeer::Session(link::HidLinkTestPeer::Secure(rig.stack.link))
                      .SessionKey,
                  zero, sizeof zero),
      0);
  EXPECT_FALSE(link::HidLinkTestPeer::Secure(rig.stack.link).Established());
}

TEST_F(LinkTest, OpeningAnOpenLinkNeitherSearchesNorLogs) {
  ASSERT_TRUE(Link().OpenHidLink());
  rig.vehicle->SetIds(0x0001, 0x0002);  // a search would fail now
  const std::string logBefore = Log();
  EXPECT_TRUE(Link().OpenHidLink());
  EXPECT_EQ(Log(), logBefore);
}

TEST_F(LinkTest, ConfiguredIdsAreSearched) {
  rig.vehicle->SetIds(0xABCD, 0x0042);
  rig.stack.settings.Vid = 0xABCD;
  rig.stack.settings.Pid = 0x0042;
  EXPECT_TRUE(Link().AttachDevice());
  EXPECT_TRUE(LogHas("[hid] opened virtual:vehicle (VID=ABCD PID=0042)\n"));
}

}  // namespace
}  // namespace tarvex::testing
