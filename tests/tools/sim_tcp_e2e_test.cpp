// The library over its TCP transport to tarvex-sim's server, both in this process: handshake,
// live values, a simulator that goes away, a device with the wrong ids, and faults scheduled at
// a chosen command.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interface/library.h"
#include "platform/platform.h"
#include "platform/tcp/socket_shim.h"
#include "sim/drive_cycle_model.h"
#include "sim_server.h"
#include "support/fake_system.h"
#include "support/library_test_peer.h"

namespace tarvex {
namespace {

using Bytes = std::vector<uint8_t>;

PASSTHRU_MSG Request(const Bytes& payload) {
  PASSTHRU_MSG msg{};
  msg.ProtocolID = TARVEX_PROTOCOL_ISO15765;
  msg.Data[2] = 0x07;
  msg.Data[3] = 0xDF;
  std::memcpy(msg.Data + 4, payload.data(), payload.size());
  msg.DataSize = static_cast<uint32_t>(4 + payload.size());
  return msg;
}

Bytes DataOf(const PASSTHRU_MSG& msg) {
  return {msg.Data, msg.Data + msg.DataSize};
}

// tarvex-sim's server on a loopback port, serving on its own thread until the test stops it.
class Simulator {
 public:
  explicit Simulator(sim::SimOptions options = {}, sim::Scenario scenario = {}) {
    scenario.fixed[sim::Quantity::kSpeedKmh] = 50;
    scenario.fixed[sim::Quantity::kEngineRpm] = 1726;
    scenario.vin = "1HGBH41JXMN109186";
    platform::Platform& os = platform::DefaultPlatform();
    options.listenHost = "127.0.0.1";
    options.port = 0;
    server_ = std::make_unique<sim::SimServer>(
        options, std::make_shared<sim::DriveCycleModel>(scenario, os.clock.NowMs()), os.clock,
        os.crypto);
    std::string error;
    EXPECT_TRUE(server_->Listen(error)) << error;
    server_->SetEventLog([this](const std::string& line, bool problem) {
      events_.push_back((problem ? "problem " : "") + line);
    });
    thread_ = std::thread([this] {
      std::string runError;
      server_->Run(
          stop_, [this](const sim::SimStatus& status) { secure_ = status.secure; }, runError);
    });
  }
  ~Simulator() { Stop(); }

  uint16_t Port() const { return server_->Port(); }
  bool SecureNow() const { return secure_.load(); }

  // The log lines, problems marked "problem ", once the server has stopped.
  std::string Log() {
    Stop();
    std::string log;
    for (const std::string& line : events_) log += line + "\n";
    return log;
  }

  // Ends the server as a killed simulator would end: the connection closes.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

 private:
  std::unique_ptr<sim::SimServer> server_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> secure_{false};
  std::thread thread_;
  std::vector<std::string> events_;  // written by the server's thread only
};

class SimOverTcp : public ::testing::Test {
 protected:
  SimOverTcp()
      : platform_{platform::DefaultPlatform().clock, system_, platform::DefaultPlatform().crypto,
                  platform::DefaultPlatform().buses},
        lib_(std::make_unique<Library>(platform_)) {}

  void PointAt(uint16_t port) {
    system_.WriteIni("[Serial]\nLog=1\n[HID]\nTransport=tcp:127.0.0.1:" + std::to_string(port) +
                     "\n");
  }

  uint32_t Open() {
    uint32_t id = 0;
    return lib_->PassThruOpen(nullptr, &id);
  }

  std::string LastError() {
    char text[256] = {};
    lib_->PassThruGetLastError(text);
    return text;
  }

  // Writes the request and reads what it queued.
  std::vector<PASSTHRU_MSG> Exchange(uint32_t channel, const Bytes& payload) {
    const PASSTHRU_MSG request = Request(payload);
    uint32_t n = 1;
    EXPECT_EQ(lib_->PassThruWriteMsgs(channel, &request, &n, 0), TARVEX_OK);
    std::vector<PASSTHRU_MSG> out(8);
    n = static_cast<uint32_t>(out.size());
    lib_->PassThruReadMsgs(channel, out.data(), &n, 0);
    out.resize(n);
    return out;
  }

  testing::FakeSystem system_;
  platform::Platform platform_;
  std::unique_ptr<Library> lib_;
};

TEST_F(SimOverTcp, HandshakeAndLiveValues) {
  Simulator simulator;
  PointAt(simulator.Port());
  ASSERT_EQ(Open(), TARVEX_OK) << LastError();
  EXPECT_TRUE(LibraryTestPeer::Link(*lib_).SecureLinkActive());
  uint32_t channel = 0;
  ASSERT_EQ(lib_->PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);

  const struct {
    Bytes request;
    Bytes response;  // Data of the last message queued
  } cases[] = {
      {{0x02, 0x01, 0x0D}, {0x00, 0x00, 0x07, 0xE8, 0x41, 0x0D, 0x32}},
      {{0x02, 0x01, 0x0C}, {0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C, 0x1A, 0xF8}},
      {{0x02, 0x09, 0x02},
       [] {
         Bytes b = {0x00, 0x00, 0x07, 0xE8, 0x49, 0x02, 0x01};
         const std::string vin = "1HGBH41JXMN109186";
         b.insert(b.end(), vin.begin(), vin.end());
         return b;
       }()},
  };
  for (const auto& c : cases) {
    const auto messages = Exchange(channel, c.request);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().RxStatus, 0x09u);
    EXPECT_EQ(DataOf(messages.back()), c.response);
  }
  EXPECT_TRUE(simulator.SecureNow());
  EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
}

// A trouble code of the scenario, present from the start, as the library's routing carries it:
// the monitor status with the MIL and the code count, and the freeze frame's code.
TEST_F(SimOverTcp, TroubleCodeLightsTheMilAndFreezesItsCode) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::ParseScenario("[dtcs]\nP0300 = at=0 mil\n", scenario, error)) << error;
  Simulator simulator({}, scenario);
  PointAt(simulator.Port());
  ASSERT_EQ(Open(), TARVEX_OK) << LastError();
  uint32_t channel = 0;
  ASSERT_EQ(lib_->PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);
  const struct {
    Bytes request;
    Bytes response;
  } cases[] = {
      {{0x02, 0x01, 0x01}, {0x00, 0x00, 0x07, 0xE8, 0x41, 0x01, 0x81, 0x07, 0x65, 0x00}},
      {{0x02, 0x02, 0x02}, {0x00, 0x00, 0x07, 0xE8, 0x42, 0x02, 0x00, 0x03, 0x00}},
  };
  for (const auto& c : cases) {
    const auto messages = Exchange(channel, c.request);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(DataOf(messages.back()), c.response);
  }
  EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
}

TEST_F(SimOverTcp, StoppedSimulatorIsADeviceLost) {
  Simulator simulator;
  PointAt(simulator.Port());
  ASSERT_EQ(Open(), TARVEX_OK) << LastError();
  uint32_t channel = 0;
  ASSERT_EQ(lib_->PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);
  simulator.Stop();

  // A read that waits polls the device and finds it gone; the calls after it answer 0x0C.
  PASSTHRU_MSG msg{};
  uint32_t n = 1;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel, &msg, &n, 100), TARVEX_TIMEOUT);
  n = 1;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel, &msg, &n, 100), TARVEX_DEVICE_FAILED);
  EXPECT_EQ(n, 0u);
  const PASSTHRU_MSG request = Request({0x02, 0x01, 0x0D});
  n = 1;
  EXPECT_EQ(lib_->PassThruWriteMsgs(channel, &request, &n, 0), TARVEX_DEVICE_FAILED);
  uint32_t millivolts = 0;
  EXPECT_EQ(lib_->PassThruIoctl(1, TARVEX_IOCTL_READ_VBATT, nullptr, &millivolts),
            TARVEX_DEVICE_FAILED);
  EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
}

TEST_F(SimOverTcp, DeviceNotFoundUnlessItIdentifiesWithTheIds) {
  sim::SimOptions wrongIds;
  wrongIds.vendorId = 0xBEEF;
  sim::SimOptions silent;
  silent.faults.unplugged = true;
  {
    Simulator simulator(wrongIds);
    PointAt(simulator.Port());
    EXPECT_EQ(Open(), TARVEX_DEVICE_FAILED);
    EXPECT_EQ(LastError(), "no HID device with VID=1209 PID=1001 found");
  }
  // A device that never identifies itself is named with the address and the cause.
  Simulator simulator(silent);
  PointAt(simulator.Port());
  EXPECT_EQ(Open(), TARVEX_DEVICE_FAILED);
  EXPECT_EQ(LastError(), "tcp 127.0.0.1:" + std::to_string(simulator.Port()) +
                             ": closed without identifying itself (unplugged or busy?)");
}

// Every way of pointing the library at nothing usable says which transport and why, in the
// last error and in the trace.
TEST_F(SimOverTcp, TransportMistakesNameTheTransportAndTheCause) {
  uint16_t refused = 0;
  {
    Simulator gone;
    refused = gone.Port();
  }
  const std::string closed = "127.0.0.1:" + std::to_string(refused);
  const std::string longName(400, 'x');
  const struct {
    std::string transport;
    std::string error;
  } cases[] = {
      {"garbage", "unknown Transport 'garbage'"},
      {"usb2", "unknown Transport 'usb2'"},
      {"tcp:", "tcp: no HOST:PORT given"},
      {"tcp:127.0.0.1", "tcp 127.0.0.1: not HOST:PORT with a port from 1 to 65535"},
      {"tcp:127.0.0.1:65536", "tcp 127.0.0.1:65536: not HOST:PORT with a port from 1 to 65535"},
      {"tcp:127.0.0.1:0", "tcp 127.0.0.1:0: not HOST:PORT with a port from 1 to 65535"},
      {"tcp:sim.example:5555", "tcp sim.example:5555: unknown host (an address or localhost)"},
      {"tcp:" + closed, "tcp " + closed + ": connection refused"},
      {"TCP:" + closed, "tcp " + closed + ": connection refused"},
      // Shortened in its middle to what the client's 80-character buffer holds.
      {longName, "unknown Transport '" + std::string(19, 'x') + "..." + std::string(37, 'x') + "'"},
  };
  for (const auto& c : cases) {
    system_.WriteIni("[Serial]\nLog=1\n[HID]\nTransport=" + c.transport + "\n");
    EXPECT_EQ(Open(), TARVEX_DEVICE_FAILED) << c.transport;
    EXPECT_EQ(LastError(), c.error) << c.transport;
  }
  const std::string trace = system_.ReadLog();
  EXPECT_NE(trace.find("[hid] unknown Transport 'garbage'"), std::string::npos) << trace;
  EXPECT_NE(trace.find("[hid] tcp " + closed + ": connection refused"), std::string::npos);
}

// tarvex-sim serves one client at a time; a second library meets a busy device.
TEST_F(SimOverTcp, BusySimulatorIsNamed) {
  Simulator simulator;
  PointAt(simulator.Port());
  ASSERT_EQ(Open(), TARVEX_OK) << LastError();
  Library second(platform_);
  uint32_t id = 0;
  EXPECT_EQ(second.PassThruOpen(nullptr, &id), TARVEX_DEVICE_FAILED);
  char text[256] = {};
  second.PassThruGetLastError(text);
  EXPECT_EQ(std::string(text), "tcp 127.0.0.1:" + std::to_string(simulator.Port()) +
                                   ": no answer in time (busy with another client?)");
  EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
}

TEST_F(SimOverTcp, NextConnectionIsServedAfterTheFirstEnds) {
  Simulator simulator;
  PointAt(simulator.Port());
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Open(), TARVEX_OK) << round << ": " << LastError();
    uint32_t channel = 0;
    ASSERT_EQ(lib_->PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);
    const auto messages = Exchange(channel, {0x02, 0x01, 0x0D});
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(DataOf(messages.back()), (Bytes{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0D, 0x32}));
    EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
  }
}

// tarvex-sim's --fault options, as SimOptions carries them: the library's open sends five
// commands, so a fault after 5 hits the first request of every connection.
sim::SimOptions WithFaults(const std::vector<std::string>& forms) {
  sim::SimOptions options;
  for (const std::string& form : forms) {
    sim::ScheduledFault fault;
    std::string error;
    EXPECT_TRUE(sim::ParseScheduledFault(form, fault, error)) << form << ": " << error;
    options.faults.schedule.push_back(fault);
  }
  return options;
}

TEST_F(SimOverTcp, APlainAnswerAfterALockedNoticeIsNeverDelivered) {
  Simulator simulator(WithFaults({"5:locked-notice", "5:plain-text=41 0D FF"}));
  PointAt(simulator.Port());
  ASSERT_EQ(Open(), TARVEX_OK) << LastError();
  uint32_t channel = 0;
  ASSERT_EQ(lib_->PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);

  EXPECT_TRUE(Exchange(channel, {0x02, 0x01, 0x0D}).empty()) << "no answer, and no cache yet";
  const auto messages = Exchange(channel, {0x02, 0x01, 0x0D});
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(DataOf(messages.back()), (Bytes{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0D, 0x32}));
  EXPECT_TRUE(LibraryTestPeer::Link(*lib_).SecureLinkActive());
  EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
}

TEST_F(SimOverTcp, AConnectionResetIsADeviceLostAndTheNextOpenMeetsAFreshDevice) {
  Simulator simulator(WithFaults({"5:reset"}));
  PointAt(simulator.Port());
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Open(), TARVEX_OK) << round << ": " << LastError();
    uint32_t channel = 0;
    ASSERT_EQ(lib_->PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);
    EXPECT_TRUE(Exchange(channel, {0x02, 0x01, 0x0D}).empty()) << round;
    EXPECT_TRUE(LibraryTestPeer::Link(*lib_).DeviceLost()) << round;
    const std::string reset =
        " error " + std::to_string(platform::net::ConnectionResetError()) + "\n";
    EXPECT_NE(system_.ReadLog().find(reset), std::string::npos) << "a reset, not an orderly end";
    const PASSTHRU_MSG request = Request({0x02, 0x01, 0x0D});
    uint32_t n = 1;
    EXPECT_EQ(lib_->PassThruWriteMsgs(channel, &request, &n, 0), TARVEX_DEVICE_FAILED) << round;
    EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
  }
}

// The log says who came and went, a handshake that failed and each fault the device committed,
// all with the connection's number (the library's open lists the device on a connection of its
// own first, so its session is #2).
TEST_F(SimOverTcp, LogTellsConnectionsFailedHandshakesAndFaults) {
  sim::SimOptions otherKey;
  otherKey.hasMasterKey = true;
  for (uint8_t i = 0; i < 16; ++i) otherKey.masterKey[i] = static_cast<uint8_t>(0xA0 + i);
  const struct {
    const char* name;
    sim::SimOptions options;
    std::string ini;  // added to the [HID] section's Transport
    std::vector<std::string> logged;
  } cases[] = {
      {"wrong key, secure link required",
       otherKey,
       "",
       {"#1 connected from 127.0.0.1:", "#1 ended: the host closed the connection, 0/0 reports\n",
        "#2 connected from 127.0.0.1:",
        "problem #2 handshake failed after the device's proof: the host left (master key "
        "mismatch?)\n",
        "#2 ended: "}},
      {"wrong key, plain text allowed",
       otherKey,
       "[Secure]\nRequireSecure=0\n",
       {"problem #2 handshake failed after the device's proof: the host sent no valid proof "
        "(master key mismatch?)\n"}},
      {"faults",
       WithFaults({"5:bad-tag", "6:reset"}),
       "",
       {"#2 fault bad-tag at command 6 (010D)\n", "#2 fault reset at command 7 (010C)\n",
        "#2 ended: reset by the device, "}},
  };
  for (const auto& c : cases) {
    Simulator simulator(c.options);
    system_.WriteIni("[HID]\nTransport=tcp:127.0.0.1:" + std::to_string(simulator.Port()) + "\n" +
                     c.ini);
    if (Open() == TARVEX_OK) {
      uint32_t channel = 0;
      ASSERT_EQ(lib_->PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);
      Exchange(channel, {0x02, 0x01, 0x0D});
      Exchange(channel, {0x02, 0x01, 0x0C});
      lib_->PassThruClose(1);
    }
    const std::string log = simulator.Log();
    for (const std::string& line : c.logged) {
      EXPECT_NE(log.find(line), std::string::npos) << c.name << ": " << line << "\n" << log;
    }
    EXPECT_EQ(log.find("handshake failed") != std::string::npos, c.name[0] == 'w') << c.name << "\n"
                                                                                   << log;
  }
}

}  // namespace
}  // namespace tarvex
