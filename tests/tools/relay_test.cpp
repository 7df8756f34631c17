// tarvex-sim's relay between the library's TCP transport and a device on a serial line, with
// the test as the library and a fake line device (the serial-line frames on a loopback socket,
// read by the firmware's own frame reader). The relay's clock is moved on by hand while the
// test waits for its sockets.
#include "relay_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/tcp/socket_shim.h"
#include "server_socket.h"
#include "support/loopback_server.h"
#include "wire/line_frame_reader.h"

namespace tarvex {
namespace {

namespace net = platform::net;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x1001;
const Bytes kIdentity = {0x04, 0x09, 0x12, 0x01, 0x10};

// A device on a serial line served on a loopback port, one connection at a time. It answers the
// identity request (unless told to stay silent) and every output report with an input report of
// the same payload, announcing its identity needlessly before each such answer.
class FakeLineDevice {
 public:
  explicit FakeLineDevice(bool answersIdentity = true) : answersIdentity_(answersIdentity) {
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeLineDevice() {
    stop_ = true;
    thread_.join();
  }

  uint16_t Port() const { return port_; }
  int Connections() const { return connections_.load(); }
  int IdentityRequests() const { return identityRequests_.load(); }
  // Ends the current connection, as a restarted QEMU would.
  void Drop() { drop_ = true; }

 private:
  void Run() {
    while (!stop_.load()) {
      net::Socket line;
      uint32_t error = 0;
      if (net::AcceptStream(listener_.Listener(), 10, line, nullptr, error) !=
          net::WaitStatus::kReady) {
        continue;
      }
      ++connections_;
      Serve(line);
    }
  }

  void Serve(const net::Socket& line) {
    wire::LineFrameReader reader;
    while (!stop_.load() && !drop_.exchange(false)) {
      uint32_t error = 0;
      if (net::WaitSocket(line, false, nullptr, 10, error) != net::WaitStatus::kReady) continue;
      uint8_t bytes[256];
      const net::IoOutcome got = net::RecvSome(line, bytes, sizeof bytes);
      if (got.kind == net::IoOutcome::kClosed || got.kind == net::IoOutcome::kFailed) return;
      for (size_t i = 0; got.kind == net::IoOutcome::kDone && i < got.count; ++i) {
        uint8_t identity[wire::kIdentityFrameSize];
        wire::EncodeIdentity(kVendorId, kProductId, identity);
        switch (reader.Take(bytes[i], 0)) {
          case wire::LineFrameReader::Event::kIdentityRequest:
            ++identityRequests_;
            if (answersIdentity_) sim::SendAll(line, identity, sizeof identity);
            break;
          case wire::LineFrameReader::Event::kHostPayload: {
            uint8_t frame[wire::kMaxInputReportFrameSize];
            const size_t size =
                wire::EncodeInputReportFrame(reader.Payload(), reader.PayloadLength(), frame);
            sim::SendAll(line, identity, sizeof identity);
            sim::SendAll(line, frame, size);
            break;
          }
          case wire::LineFrameReader::Event::kNone:
            break;
        }
      }
    }
  }

  const bool answersIdentity_;
  testing::LoopbackServer listener_;
  const uint16_t port_ = listener_.Port();
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> identityRequests_{0};
  std::thread thread_;
};

class RelayTest : public ::testing::Test {
 protected:
  ~RelayTest() override { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    stop_ = false;
  }

  void Start(uint16_t devicePort) {
    sim::RelayOptions options;
    options.devicePort = devicePort;
    relay_ = std::make_unique<sim::RelayServer>(options, clock_);
    std::string error;
    ASSERT_TRUE(relay_->Listen(error)) << error;
    thread_ = std::thread([this] {
      std::string runError;
      relay_->Run(
          stop_,
          [this](const sim::RelayStatus& status) {
            std::lock_guard lock(mutex_);
            status_ = status;
          },
          runError);
    });
  }

  sim::RelayStatus Status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

  net::Socket ConnectLibrary() {
    net::Endpoint endpoint;
    EXPECT_TRUE(net::MakeEndpoint("127.0.0.1", relay_->Port(), endpoint));
    net::Socket socket;
    uint32_t error = 0;
    EXPECT_TRUE(net::ConnectStream(endpoint, 5000, socket, error)) << error;
    return socket;
  }

  // Receives one frame, moving the relay's clock on while none comes; empty when the relay
  // closed the connection (`elapsedMs` then says after how long) or nothing came.
  Bytes ReceiveFrame(const net::Socket& socket, uint32_t* elapsedMs = nullptr) {
    const uint32_t start = clock_.NowMs();
    Bytes bytes;
    for (int step = 0; step < kMaxSteps; ++step) {
      if (!bytes.empty() && bytes.size() == 1u + bytes[0]) return bytes;
      uint32_t error = 0;
      if (net::WaitSocket(socket, false, nullptr, kStepWaitMs, error) != net::WaitStatus::kReady) {
        clock_.Advance(kStepMs);
        continue;
      }
      uint8_t byte = 0;
      const net::IoOutcome got = net::RecvSome(socket, &byte, 1);
      if (got.kind == net::IoOutcome::kClosed || got.kind == net::IoOutcome::kFailed) break;
      if (got.kind == net::IoOutcome::kDone) bytes.push_back(byte);
    }
    if (elapsedMs != nullptr) *elapsedMs = clock_.NowMs() - start;
    return {};
  }

  static void SendFrame(const net::Socket& socket, const Bytes& body) {
    Bytes frame(1 + body.size(), static_cast<uint8_t>(body.size()));
    std::copy(body.begin(), body.end(), frame.begin() + 1);
    ASSERT_TRUE(sim::SendAll(socket, frame.data(), frame.size()));
  }

  static constexpr int kMaxSteps = 2000;
  static constexpr uint32_t kStepMs = 20;
  static constexpr uint32_t kStepWaitMs = 5;

  platform::ManualClock clock_;
  std::unique_ptr<sim::RelayServer> relay_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  sim::RelayStatus status_;
};

TEST_F(RelayTest, EveryConnectionGetsTheIdentityOnOneDeviceConnection) {
  FakeLineDevice device;
  Start(device.Port());
  for (int connection = 1; connection <= 2; ++connection) {
    net::Socket library = ConnectLibrary();
    EXPECT_EQ(ReceiveFrame(library), kIdentity) << "connection " << connection;
  }
  EXPECT_EQ(device.Connections(), 1);
  EXPECT_GE(device.IdentityRequests(), 2);
}

// Output reports go to the device as they are; input reports come back, also those of the
// identity frame's length, while identity frames the device sends later do not.
TEST_F(RelayTest, ForwardsReportsBothWays) {
  FakeLineDevice device;
  Start(device.Port());
  net::Socket library = ConnectLibrary();
  ASSERT_EQ(ReceiveFrame(library), kIdentity);
  const int asked = device.IdentityRequests();
  // Not an output report: the relay alone asks the device who it is.
  SendFrame(library, {0x00});

  for (const std::string& text : {std::string("ATI\r"), std::string("OK>"), std::string(63, 'x')}) {
    Bytes report(65, 0x00);
    report[1] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), report.begin() + 2);
    SendFrame(library, report);
    Bytes expected(2 + text.size(), static_cast<uint8_t>(text.size()));
    expected[0] = static_cast<uint8_t>(1 + text.size());
    std::copy(text.begin(), text.end(), expected.begin() + 2);
    EXPECT_EQ(ReceiveFrame(library), expected) << text;
  }
  EXPECT_EQ(device.IdentityRequests(), asked);
}

TEST_F(RelayTest, DeviceThatDoesNotIdentifyItselfIsGivenUpInBoundedTime) {
  FakeLineDevice silent(false);
  const uint16_t refusingPort = [] {
    testing::LoopbackServer closedAgain;
    return closedAgain.Port();
  }();
  const struct {
    uint16_t port;
    const char* problem;
  } cases[] = {
      {silent.Port(), "did not identify itself within 3000 ms"},
      {refusingPort, "refused"},
  };
  for (const auto& c : cases) {
    Stop();
    Start(c.port);
    net::Socket library = ConnectLibrary();
    uint32_t elapsed = 0;
    EXPECT_TRUE(ReceiveFrame(library, &elapsed).empty());
    EXPECT_GE(elapsed, sim::RelayServer::kIdentifyWithinMs) << c.problem;
    EXPECT_LT(elapsed, sim::RelayServer::kIdentifyWithinMs + 1000) << c.problem;
    EXPECT_NE(Status().problem.find(c.problem), std::string::npos) << Status().problem;
  }
  // It was asked again while it kept silent.
  EXPECT_GE(silent.IdentityRequests(), 2);
}

TEST_F(RelayTest, DeviceThatDroppedIsReconnected) {
  FakeLineDevice device;
  Start(device.Port());
  {
    net::Socket library = ConnectLibrary();
    ASSERT_EQ(ReceiveFrame(library), kIdentity);
    device.Drop();
    // The library sees the device gone as its connection closed.
    EXPECT_TRUE(ReceiveFrame(library).empty());
    EXPECT_NE(Status().problem.find("closed the line"), std::string::npos) << Status().problem;
  }
  net::Socket library = ConnectLibrary();
  EXPECT_EQ(ReceiveFrame(library), kIdentity);
  EXPECT_EQ(device.Connections(), 2);
}

}  // namespace
}  // namespace tarvex
