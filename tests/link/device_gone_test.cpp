// A device whose connection is reset or ended is gone at once: the command waiting for its
// prompt ends, later polls return without touching it, its failure is logged once, and only a
// new open brings it back.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "platform/tcp/tcp_bus.h"
#include "support/hid_link_test_peer.h"
#include "support/loopback_server.h"
#include "support/virtual_link_rig.h"

namespace tarvex::testing {
namespace {

using Bytes = LoopbackServer::Bytes;

constexpr size_t kOutputFrameSize = 1 + platform::kOutputReportSize;

size_t CountLines(const std::string& log, const std::string& start) {
  size_t count = 0;
  for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
    ++count;
  }
  return count;
}

enum class Ending { kReset, kEndOfStream };

// A HidLink on the TCP bus of a loopback server; the clock is the rig's manual one, so a wait
// that is not cut short shows as time gone by.
class TcpDeviceGoneTest : public ::testing::TestWithParam<Ending> {
 protected:
  TcpDeviceGoneTest() {
    stack.settings.SecureEnabled = false;
    stack.settings.QueryPaceMs = 0;
    stack.log.OpenLogFile();
  }

  // Opens the link; the bus connects once to look at the device and once to open it.
  platform::net::Socket Open() {
    auto opening = std::async(std::launch::async, [this] { return stack.link.OpenHidLink(); });
    server.AcceptAndIdentify(0x1209, 0x1001);
    platform::net::Socket peer = server.AcceptAndIdentify(0x1209, 0x1001);
    EXPECT_TRUE(opening.get());
    return peer;
  }

  std::string Log() { return rig.system.ReadLog(); }
  size_t ReadErrorLines() {
    return CountLines(Log(), "[rx ] ReadFile error ") +
           CountLines(Log(), "[rx ] GetOverlappedResult error ");
  }

  VirtualLinkRig rig;
  LoopbackServer server;
  platform::Platform platform{rig.clock, rig.system, rig.crypto, [this](const std::string&) {
                                return platform::MakeTcpBus(server.HostPort());
                              }};
  LinkStack stack{platform};
};

TEST_P(TcpDeviceGoneTest, EndsTheWaitingCommandAndStaysQuietUntilReopened) {
  platform::net::Socket peer = Open();
  // The device takes the command, then its connection goes: with unread input a close is a
  // reset (RST), otherwise an orderly end of the stream.
  std::thread device([&] {
    if (GetParam() == Ending::kReset) {
      EXPECT_TRUE(LoopbackServer::AwaitInput(peer));
    } else {
      EXPECT_EQ(LoopbackServer::Receive(peer, kOutputFrameSize).size(), kOutputFrameSize);
    }
    peer.Close();
  });
  constexpr uint32_t kLongWaitMs = 600000;
  const uint32_t start = rig.clock.NowMs();
  std::string answer = "stale";
  EXPECT_FALSE(stack.link.RunCommand("010D", kLongWaitMs, answer));
  device.join();

  EXPECT_EQ(answer, "");
  EXPECT_TRUE(stack.link.DeviceLost());
  EXPECT_LT(platform::TicksSince(rig.clock.NowMs(), start), kLongWaitMs / 10);
  EXPECT_EQ(ReadErrorLines(), 1u) << Log();

  // Gone means gone: nothing waits on it or logs it again.
  const uint32_t goneAt = rig.clock.NowMs();
  stack.link.PollInputReport();
  uint8_t buffer[8];
  EXPECT_EQ(stack.link.ReadDeviceBytes(buffer, sizeof buffer, 1000), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(stack.link.RunCommand("010D", 1000, answer));
  EXPECT_EQ(rig.clock.NowMs(), goneAt);
  EXPECT_EQ(ReadErrorLines(), 1u);
  EXPECT_EQ(CountLines(Log(), "[tx ] WriteFile error "), 1u) << Log();
  EXPECT_TRUE(stack.link.DeviceLost());

  // A new open reaches the device again.
  stack.link.CloseHidLink();
  peer = Open();
  std::thread answering([&] {
    EXPECT_EQ(LoopbackServer::Receive(peer, kOutputFrameSize).size(), kOutputFrameSize);
    LoopbackServer::Send(peer, {0x05, 0x00, 0x03, 'O', 'K', '>'});
  });
  EXPECT_TRUE(stack.link.RunCommand("ATZ", kLongWaitMs, answer));
  answering.join();
  EXPECT_EQ(answer, "OK");
  EXPECT_FALSE(stack.link.DeviceLost());
}

INSTANTIATE_TEST_SUITE_P(Endings, TcpDeviceGoneTest,
                         ::testing::Values(Ending::kReset, Ending::kEndOfStream),
                         [](const auto& test) {
                           return test.param == Ending::kReset ? "Reset" : "EndOfStream";
                         });

}  // namespace
}  // namespace tarvex::testing
