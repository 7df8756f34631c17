// The device link on the Linux hidraw backend: on this machine's own sysfs (no device), and on a
// stand-in sysfs tree with socket-pair nodes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <functional>
#include <string>

#include "interface/library.h"
#include "platform/manual_clock.h"
#include "platform/openssl/openssl_crypto.h"
#include "platform/posix/hidraw_bus.h"
#include "support/fake_system.h"
#include "support/hid_link_test_peer.h"
#include "support/hidraw_stand_in.h"
#include "support/library_test_peer.h"

namespace tarvex::testing {
namespace {

TEST(HidrawAttach, WithoutAMatchingDeviceNamesTheIds) {
  platform::ManualClock clock;
  FakeSystem system;
  platform::OpensslCrypto crypto;
  platform::Platform platform{clock, system, crypto,
                              [](const std::string&) { return platform::MakeHidrawBus(); }};
  Library library(platform);

  EXPECT_FALSE(LibraryTestPeer::Link(library).AttachDevice());

  char text[config::LastError::kCapacity];
  LibraryTestPeer::LastError(library).Peek(text);
  EXPECT_STREQ(text, "no HID device with VID=1209 PID=1001 found");
  EXPECT_FALSE(LibraryTestPeer::Link(library).IsOpen());
}

TEST(HidrawBus, ListsOnlyInterfacesWithIdsAndOpensNothingUnknown) {
  auto bus = platform::MakeHidrawBus();
  std::vector<platform::HidInterfaceInfo> interfaces;
  uint32_t error = 0;
  ASSERT_TRUE(bus->Enumerate(
      [&](const platform::HidInterfaceInfo& info) {
        interfaces.push_back(info);
        return platform::Visit::kNext;
      },
      error));
  for (const auto& info : interfaces) EXPECT_EQ(info.path.rfind("/dev/hidraw", 0), 0u);

  platform::OpenFailure failure;
  EXPECT_EQ(bus->Open("/nonexistent/hidraw", failure), nullptr);
  EXPECT_FALSE(failure.atEvents);
  EXPECT_NE(failure.error, 0u);
}

// A plain link (no secure session) on the stand-in, driven directly; the backend's waits are
// timed by `backendClock` when a test sets it before the open.
class HidrawLinkRig {
 public:
  HidrawLinkRig()
      : platform_{clock_, system_, crypto_,
                  [this](const std::string&) {
                    return platform::MakeHidrawBus(standIn.Seam(backendClock));
                  }},
        library_(platform_) {
    LibraryTestPeer::Settings(library_).SecureEnabled = false;
    LibraryTestPeer::Settings(library_).QueryPaceMs = 0;
    LibraryTestPeer::Log(library_).OpenLogFile();
  }

  link::HidLink& Link() { return LibraryTestPeer::Link(library_); }
  std::string Held() { return link::HidLinkTestPeer::Held(Link()); }
  std::string LastError() {
    char text[config::LastError::kCapacity];
    LibraryTestPeer::LastError(library_).Peek(text);
    return text;
  }
  bool LogHas(const std::string& line) { return system_.ReadLog().find(line) != std::string::npos; }
  bool WriteText(const std::string& text) {
    return Link().WriteDeviceBytes(reinterpret_cast<const uint8_t*>(text.data()),
                                   static_cast<int32_t>(text.size()));
  }
  // The device hidraw0 with the default ids, opened.
  StandInNode& OpenDevice() {
    StandInNode& node = standIn.AddDevice("hidraw0", 0x1209, 0x1001);
    EXPECT_TRUE(Link().OpenHidLink()) << LastError();
    return node;
  }

  HidrawStandIn standIn;
  platform::Clock* backendClock = nullptr;

 private:
  platform::ManualClock clock_;
  FakeSystem system_;
  platform::OpensslCrypto crypto_;
  platform::Platform platform_;
  Library library_;
};

TEST(HidrawLink, OpensTheFirstMatchInTheKernelsOrderAndNothingAfterIt) {
  HidrawLinkRig rig;
  rig.standIn.AddDevice("hidraw10", 0x1209, 0x1001);
  rig.standIn.AddDevice("hidraw2", 0x1209, 0x1001);
  rig.standIn.AddDevice("hidraw1", 0x1209, 0x1002);
  rig.standIn.AddInterface("hidraw0", "HID_ID=0003:00001209\n");
  ASSERT_TRUE(rig.Link().OpenHidLink()) << rig.LastError();
  const std::string first = rig.standIn.NodePath("hidraw2");
  EXPECT_TRUE(rig.LogHas("[hid] opened " + first + " (VID=1209 PID=1001)\n"));
  // The device's own open is the last one: the other match is not touched after it.
  const auto opens = rig.standIn.Opens();
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().first, first);
  EXPECT_NE(opens.back().second & O_NONBLOCK, 0);
  rig.standIn.ClearRecords();
  rig.Link().CloseHidLink();
  EXPECT_TRUE(rig.standIn.Opens().empty());
}

TEST(HidrawLink, BothInputLayoutsBecomeText) {
  HidrawLinkRig rig;
  StandInNode& node = rig.OpenDevice();
  Bytes withId = {0x00, 0x03, 'O', 'K', '>'};
  withId.resize(65);
  Bytes withoutId = {0x03, 'O', 'K', '>'};
  withoutId.resize(64);
  node.Send(withId);
  node.Send(withoutId);
  rig.Link().PollInputReport();
  EXPECT_EQ(rig.Held(), "OK>");
  rig.Link().PollInputReport();
  EXPECT_EQ(rig.Held(), "OK>OK>");
  EXPECT_TRUE(rig.LogHas("[rx ] report got=65 f0=00 f1=03\n"));
  EXPECT_TRUE(rig.LogHas("[rx ] report got=64 f0=03 f1=4F\n"));
}

TEST(HidrawLink, APollWithoutInputWaits50Ms) {
  HidrawLinkRig rig;
  platform::ManualClock backend;
  rig.backendClock = &backend;
  rig.OpenDevice();
  rig.standIn.ClearRecords();
  rig.Link().PollInputReport();
  EXPECT_EQ(rig.standIn.NodePollTimeouts(), std::vector<int>{50});
  EXPECT_EQ(link::HidLinkTestPeer::HeldCount(rig.Link()), 0);
  EXPECT_FALSE(rig.Link().DeviceLost());
}

TEST(HidrawLink, BytesGoOutIn65ByteReports) {
  HidrawLinkRig rig;
  StandInNode& node = rig.OpenDevice();
  ASSERT_TRUE(rig.WriteText(std::string(63, 'a') + "b"));
  const auto first = node.Receive();
  const auto second = node.Receive();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), 65u);
  ASSERT_EQ(second->size(), 65u);
  EXPECT_EQ((*first)[0], 0x00);
  EXPECT_EQ((*first)[1], 63);
  EXPECT_EQ((*first)[64], 'a');
  EXPECT_EQ((*second)[1], 1);
  EXPECT_EQ((*second)[2], 'b');
  EXPECT_EQ(Bytes(second->begin() + 3, second->end()), Bytes(62, 0));
}

TEST(HidrawLink, ReadsThatFindTheDeviceGoneSetDeviceLost) {
  const struct {
    const char* what;
    std::function<void(HidrawStandIn&)> fault;
    const char* line;
    bool lost;
  } cases[] = {
      {"ENODEV", [](HidrawStandIn& s) { s.FailReads(ENODEV); }, "[rx ] ReadFile error 19\n", true},
      {"EIO", [](HidrawStandIn& s) { s.FailReads(EIO); }, "[rx ] ReadFile error 5\n", true},
      {"EPIPE", [](HidrawStandIn& s) { s.FailReads(EPIPE); }, "[rx ] ReadFile error 32\n", true},
      {"POLLHUP", [](HidrawStandIn& s) { s.ReportPollEvents(POLLHUP); },
       "[rx ] GetOverlappedResult error 19\n", true},
      {"POLLERR", [](HidrawStandIn& s) { s.ReportPollEvents(POLLERR); },
       "[rx ] GetOverlappedResult error 19\n", true},
      {"unplugged", [](HidrawStandIn& s) { s.Unplug("hidraw0"); }, "[rx ] ReadFile error 5\n",
       true},
      {"EINVAL", [](HidrawStandIn& s) { s.FailReads(EINVAL); }, "[rx ] ReadFile error 22\n", false},
  };
  for (const auto& c : cases) {
    HidrawLinkRig rig;
    rig.OpenDevice();
    c.fault(rig.standIn);
    rig.Link().PollInputReport();
    EXPECT_EQ(rig.Link().DeviceLost(), c.lost) << c.what;
    EXPECT_TRUE(rig.LogHas(c.line)) << c.what;
    // A gone device is not asked again; another failure leaves the next poll to the device.
    rig.standIn.FailReads(0);
    rig.standIn.ReportPollEvents(0);
    rig.standIn.ClearRecords();
    rig.Link().PollInputReport();
    EXPECT_EQ(rig.standIn.NodeCalls() == 0, c.lost) << c.what;
  }
}

TEST(HidrawLink, FailedWritesSetDeviceLostWithTheirCode) {
  const struct {
    int error;
    const char* text;
    const char* line;
  } cases[] = {
      {ENODEV, "HID write failed (error 19)", "[tx ] WriteFile error 19\n"},
      {EIO, "HID write failed (error 5)", "[tx ] WriteFile error 5\n"},
      {EPIPE, "HID write failed (error 32)", "[tx ] WriteFile error 32\n"},
      {EPROTO, "HID write failed (error 71)", "[tx ] WriteFile error 71\n"},
  };
  for (const auto& c : cases) {
    HidrawLinkRig rig;
    rig.OpenDevice();
    rig.standIn.FailWrites(c.error);
    EXPECT_FALSE(rig.WriteText("ATZ\r")) << c.error;
    EXPECT_TRUE(rig.Link().DeviceLost()) << c.error;
    EXPECT_EQ(rig.LastError(), c.text);
    EXPECT_TRUE(rig.LogHas(c.line)) << c.error;
  }
}

TEST(HidrawLink, AStuckWriteEndsAfter2000MsAndTheNextOneClearsDeviceLost) {
  HidrawLinkRig rig;
  StuckWriteClock backend(rig.standIn);
  rig.backendClock = &backend;
  StandInNode& node = rig.OpenDevice();
  rig.standIn.StopTakingOutput();
  const uint32_t start = backend.NowMs();
  EXPECT_FALSE(rig.WriteText("ATZ\r"));
  EXPECT_EQ(backend.NowMs() - start, 2000u);
  EXPECT_EQ(rig.LastError(), "HID write timeout/failed (error 110)");
  EXPECT_TRUE(rig.LogHas("[tx ] WriteFile wait/result error 110\n"));
  EXPECT_TRUE(rig.Link().DeviceLost());

  backend.RealTime();
  rig.standIn.TakeOutputAgain();
  EXPECT_TRUE(rig.WriteText("ATI\r"));
  EXPECT_FALSE(rig.Link().DeviceLost());
  const auto late = node.Receive();
  const auto next = node.Receive();
  ASSERT_TRUE(late && next);
  EXPECT_EQ(std::string(late->begin() + 2, late->begin() + 6), "ATZ\r");
  EXPECT_EQ(std::string(next->begin() + 2, next->begin() + 6), "ATI\r");
}

}  // namespace
}  // namespace tarvex::testing
