// tarvex-sim's relay between the library's TCP transport and a device on a serial line, with
// the test as the library and a fake line device (the serial-line frames on a loopback socket,
// or on a pseudo-terminal standing in for a serial port, read by the firmware's own frame
// reader). The relay's clock is moved on by hand while the test waits for its sockets, only as
// fast as the relay reads it.
#include "relay_server.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/tcp/socket_shim.h"
#include "server_socket.h"
#include "support/fake_system.h"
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
// the same payload, announcing its identity needlessly before each such answer. Its input
// reports have L first, or with `reportId` the report id 00 and then L.
class FakeLineDevice {
 public:
  explicit FakeLineDevice(bool answersIdentity = true, bool reportId = false)
      : answersIdentity_(answersIdentity), reportId_(reportId) {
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
            if (reportId_) {
              const uint8_t head[] = {static_cast<uint8_t>(frame[0] + 1), 0x00};
              sim::SendAll(line, head, sizeof head);
              sim::SendAll(line, frame + 1, size - 1);
            } else {
              sim::SendAll(line, frame, size);
            }
            break;
          }
          case wire::LineFrameReader::Event::kNone:
            break;
        }
      }
    }
  }

  const bool answersIdentity_;
  const bool reportId_;
  testing::LoopbackServer listener_;
  const uint16_t port_ = listener_.Port();
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> identityRequests_{0};
  std::thread thread_;
};

// The relay's clock: the test's manual clock, counting the relay's readings of it.
class ReadCountingClock final : public platform::Clock {
 public:
  explicit ReadCountingClock(platform::ManualClock& clock) : clock_(clock) {}
  // Counted before the reading: a reading counted after the time was moved on sees the new time.
  uint32_t NowMs() override {
    ++readings_;
    return clock_.NowMs();
  }
  uint64_t NowUs() override {
    ++readings_;
    return clock_.NowUs();
  }
  void SleepMs(uint32_t ms) override { clock_.SleepMs(ms); }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
               const std::function<bool()>& ready) override {
    return clock_.WaitFor(cv, lock, timeoutMs, ready);
  }
  uint64_t Readings() const { return readings_.load(); }

 private:
  platform::ManualClock& clock_;
  std::atomic<uint64_t> readings_{0};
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
    sim::RelayDevice device;
    device.host = "127.0.0.1";
    device.port = devicePort;
    Start(device);
  }

  void Start(const sim::RelayDevice& device) {
    sim::RelayOptions options;
    options.device = device;
    relay_ = std::make_unique<sim::RelayServer>(options, relayClock_);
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
  // closed the connection (`elapsedMs` then says after how long) or nothing came. A step is taken
  // once the relay has read the time twice since the last one, so it has looked at every time
  // (its loop reads it at the top) however slowly it runs: its bounds are kept to the step.
  Bytes ReceiveFrame(const net::Socket& socket, uint32_t* elapsedMs = nullptr) {
    const uint32_t start = clock_.NowMs();
    const auto until = std::chrono::steady_clock::now() + kRealBound;
    uint64_t readings = relayClock_.Readings();
    Bytes bytes;
    while (clock_.NowMs() - start < kMaxSteps * kStepMs &&
           std::chrono::steady_clock::now() < until) {
      if (!bytes.empty() && bytes.size() == 1u + bytes[0]) return bytes;
      uint32_t error = 0;
      if (net::WaitSocket(socket, false, nullptr, kStepWaitMs, error) != net::WaitStatus::kReady) {
        if (relayClock_.Readings() >= readings + 2) {
          clock_.Advance(kStepMs);
          readings = relayClock_.Readings();
        }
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

  static constexpr uint32_t kMaxSteps = 2000;
  static constexpr uint32_t kStepMs = 20;
  static constexpr uint32_t kStepWaitMs = 5;
  // Only for a relay that stops reading its clock, or a frame that never comes.
  static constexpr auto kRealBound = std::chrono::seconds(60);

  platform::ManualClock clock_;
  ReadCountingClock relayClock_{clock_};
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

// The relay keeps quiet before its first question for as long as the device takes to forget a
// frame cut short, so that the question is not read as the rest of one.
TEST_F(RelayTest, AsksOnlyOnceTheLineWasQuiet) {
  FakeLineDevice device;
  Start(device.Port());
  net::Socket library = ConnectLibrary();
  for (int i = 0; i < 500 && device.Connections() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(device.Connections(), 1);
  clock_.Advance(wire::kPartialFrameTimeoutMs - 1);
  // Real time for the relay's loop to go round many times; its clock stays where it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(device.IdentityRequests(), 0);
  EXPECT_EQ(ReceiveFrame(library), kIdentity);
}

// In the other layout too, an input report of the identity frame's length (a report id 00, L
// and two bytes) is an input report.
TEST_F(RelayTest, ForwardsInputReportsWithAReportId) {
  FakeLineDevice device(true, true);
  Start(device.Port());
  net::Socket library = ConnectLibrary();
  ASSERT_EQ(ReceiveFrame(library), kIdentity);
  for (const std::string& text : {std::string("OK"), std::string("ATI\r")}) {
    Bytes report(65, 0x00);
    report[1] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), report.begin() + 2);
    SendFrame(library, report);
    Bytes expected = {static_cast<uint8_t>(2 + text.size()), 0x00,
                      static_cast<uint8_t>(text.size())};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(ReceiveFrame(library), expected) << text;
  }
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

#ifndef _WIN32
// A board on a serial port: the test holds the pseudo-terminal's master side and answers as
// FakeLineDevice does; the relay opens the terminal by its name as it would /dev/ttyUSB0. The
// test keeps the terminal open too, to read the settings the relay gave it.
class PtyBoard {
 public:
  PtyBoard() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    path_ = name;
    terminal_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyBoard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    HangUp();
    if (terminal_ >= 0) ::close(terminal_);
  }

  bool Ready() const { return terminal_ >= 0; }
  const std::string& Path() const { return path_; }
  int Terminal() const { return terminal_; }
  // Every byte that came from the relay.
  Bytes Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The board takes no more bytes: what the relay sends stays in the port's buffer until it is
  // full.
  void StopReading() {
    std::lock_guard lock(mutex_);
    deaf_ = true;
  }
  // The port's other end gone, as a board's adapter pulled out.
  void HangUp() {
    std::lock_guard lock(mutex_);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  void Run() {
    wire::LineFrameReader reader;
    uint8_t identity[wire::kIdentityFrameSize];
    wire::EncodeIdentity(kVendorId, kProductId, identity);
    while (!stop_.load()) {
      std::unique_lock lock(mutex_);
      if (master_ < 0) return;
      if (deaf_) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      pollfd p{master_, POLLIN, 0};
      lock.unlock();
      if (::poll(&p, 1, 10) <= 0) continue;
      lock.lock();
      if (master_ < 0) return;
      if (deaf_) continue;
      uint8_t bytes[256];
      const ssize_t n = ::read(master_, bytes, sizeof bytes);
      if (n <= 0) continue;
      received_.insert(received_.end(), bytes, bytes + n);
      for (ssize_t i = 0; i < n; ++i) {
        switch (reader.Take(bytes[i], 0)) {
          case wire::LineFrameReader::Event::kIdentityRequest:
            Write(identity, sizeof identity);
            break;
          case wire::LineFrameReader::Event::kHostPayload: {
            uint8_t frame[wire::kMaxInputReportFrameSize];
            Write(frame,
                  wire::EncodeInputReportFrame(reader.Payload(), reader.PayloadLength(), frame));
            break;
          }
          case wire::LineFrameReader::Event::kNone:
            break;
        }
      }
    }
  }

  void Write(const uint8_t* data, size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(master_, data, length);
      if (n <= 0) return;
      data += n;
      length -= static_cast<size_t>(n);
    }
  }

  int master_ = -1;
  int terminal_ = -1;
  std::string path_;
  std::mutex mutex_;
  Bytes received_;
  std::atomic<bool> stop_{false};
  bool deaf_ = false;  // under mutex_
  std::thread thread_;
};

// Raw mode: bytes that a terminal's line discipline would take for itself (interrupt, end of
// file, carriage return and newline, flow control, erase) pass unchanged both ways, at the rate
// asked for.
TEST_F(RelayTest, SerialPortCarriesEveryByteInRawModeAtTheBaudRate) {
  PtyBoard board;
  ASSERT_TRUE(board.Ready()) << "no pseudo-terminal";
  sim::RelayDevice device;
  std::string problem;
  ASSERT_TRUE(sim::ParseRelayDevice("serial:" + board.Path() + ",57600", device, problem))
      << problem;
  Start(device);
  EXPECT_EQ(relay_->DeviceName(), board.Path());
  termios settings{};
  ASSERT_EQ(::tcgetattr(board.Terminal(), &settings), 0);
  EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B57600));
  EXPECT_EQ(::cfgetispeed(&settings), static_cast<speed_t>(B57600));

  const Bytes payload = {0x03, 0x04, 0x0D, 0x0A, 0x11, 0x13, 0x1A, 0x1C, 0x7F, 0xFF, '>'};
  Bytes report(65, 0x00);
  report[1] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), report.begin() + 2);
  Bytes expected = {static_cast<uint8_t>(1 + payload.size()), static_cast<uint8_t>(payload.size())};
  expected.insert(expected.end(), payload.begin(), payload.end());
  for (int connection = 1; connection <= 2; ++connection) {
    net::Socket library = ConnectLibrary();
    ASSERT_EQ(ReceiveFrame(library), kIdentity) << "connection " << connection;
    SendFrame(library, report);
    EXPECT_EQ(ReceiveFrame(library), expected) << "connection " << connection;
  }
  // The output report reached the port whole, its length byte first.
  const Bytes sent = board.Received();
  Bytes frame = {65};
  frame.insert(frame.end(), report.begin(), report.end());
  EXPECT_NE(std::search(sent.begin(), sent.end(), frame.begin(), frame.end()), sent.end());
}

// A relay to a board on a pseudo-terminal, and a library it has greeted with the identity.
class SerialRelayTest : public RelayTest {
 protected:
  void ConnectThroughBoard() {
    ASSERT_TRUE(board_.Ready()) << "no pseudo-terminal";
    sim::RelayDevice device;
    device.serialPath = board_.Path();
    Start(device);
    library_ = ConnectLibrary();
    ASSERT_EQ(ReceiveFrame(library_), kIdentity);
  }

  PtyBoard board_;
  net::Socket library_;
};

TEST_F(SerialRelayTest, SerialPortThatHangsUpClosesTheLibrarysConnection) {
  ASSERT_NO_FATAL_FAILURE(ConnectThroughBoard());
  board_.HangUp();
  EXPECT_TRUE(ReceiveFrame(library_).empty());
  EXPECT_NE(Status().problem.find(board_.Path() + " closed the line"), std::string::npos)
      << Status().problem;
}

// A board that stops reading: once the port's buffer is full, the relay waits a bounded time
// for room and then ends the library's connection, naming the port.
TEST_F(SerialRelayTest, SerialPortThatTakesNoBytesEndsTheConnection) {
  ASSERT_NO_FATAL_FAILURE(ConnectThroughBoard());
  board_.StopReading();
  Bytes frame(66, 0x00);
  frame[0] = 65;
  frame[2] = 1;
  frame[3] = 'A';
  // Far more than a terminal buffers.
  for (int i = 0; i < 2000; ++i) {
    if (!sim::SendAll(library_, frame.data(), frame.size())) break;
  }
  EXPECT_TRUE(ReceiveFrame(library_).empty());
  EXPECT_NE(Status().problem.find("device " + board_.Path() + " does not take bytes"),
            std::string::npos)
      << Status().problem;
}

// A board whose adapter was pulled out and put back: the relay opens the port's path again for
// the next library. The path is a link, as udev's /dev/serial/by-id names are, moved from the
// first terminal to a second one.
TEST_F(RelayTest, SerialPortThatComesBackIsOpenedAgain) {
  testing::TempDir dir;
  const std::string path = dir.File("board");
  auto first = std::make_unique<PtyBoard>();
  ASSERT_TRUE(first->Ready()) << "no pseudo-terminal";
  ASSERT_EQ(::symlink(first->Path().c_str(), path.c_str()), 0);
  sim::RelayDevice device;
  device.serialPath = path;
  Start(device);
  {
    net::Socket library = ConnectLibrary();
    ASSERT_EQ(ReceiveFrame(library), kIdentity);
    first->HangUp();
    EXPECT_TRUE(ReceiveFrame(library).empty());
  }
  first.reset();
  PtyBoard second;
  ASSERT_TRUE(second.Ready()) << "no pseudo-terminal";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(second.Path().c_str(), path.c_str()), 0);

  net::Socket library = ConnectLibrary();
  EXPECT_EQ(ReceiveFrame(library), kIdentity);
  EXPECT_FALSE(second.Received().empty());
}

// A port that cannot be used stops the relay before it serves, with one line that names it.
TEST(RelaySerialPort, PortThatCannotBeOpenedIsNamedAtOnce) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/dev/tarvex-no-such-port",
       "cannot open /dev/tarvex-no-such-port: no such file or directory"},
      {"/dev/null", "/dev/null is not a serial port: inappropriate ioctl for device"},
  };
  platform::ManualClock clock;
  for (const auto& c : cases) {
    sim::RelayOptions options;
    options.device.serialPath = c.path;
    sim::RelayServer relay(options, clock);
    std::string error;
    EXPECT_FALSE(relay.Listen(error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
}
#endif

TEST(RelayDevice, ReadsTheAddressOrThePortWithoutTrustingTheText) {
  const std::string tooLong(200, '9');
  const auto notABaud = [](const std::string& quoted) {
    return "--relay: " + quoted +
           " is not a baud rate a serial port takes (9600, 19200, 38400, 57600, 115200, 230400, "
           "460800, 921600, ...)";
  };
  const struct {
    std::string text;
    bool ok;
    std::string host;
    uint16_t port;
    std::string path;
    uint32_t baud;
    std::string problem;
  } cases[] = {
      {"127.0.0.1:5555", true, "127.0.0.1", 5555, "", sim::kDefaultBaud, ""},
      {"serial:/dev/ttyUSB0", true, "", 0, "/dev/ttyUSB0", 115200, ""},
      {"serial:/dev/ttyUSB0,9600", true, "", 0, "/dev/ttyUSB0", 9600, ""},
      {"serial:/dev/ttyACM0,921600", true, "", 0, "/dev/ttyACM0", 921600, ""},
      {"serial:/dev/serial/by-id/usb-x,y-if00,115200", true, "", 0,
       "/dev/serial/by-id/usb-x,y-if00", 115200, ""},
      {"5555", false, "", 0, "", 0,
       "--relay wants HOST:PORT or serial:PATH[,BAUD], e.g. 127.0.0.1:5555 or serial:/dev/ttyUSB0"},
      {"serial:", false, "", 0, "", 0,
       "--relay serial: wants the port's path, e.g. serial:/dev/ttyUSB0,115200"},
      {"serial:,9600", false, "", 0, "", 0,
       "--relay serial: wants the port's path, e.g. serial:/dev/ttyUSB0,115200"},
      {"serial:/dev/ttyUSB0,", false, "", 0, "", 0, notABaud("''")},
      {"serial:/dev/ttyUSB0,12345", false, "", 0, "", 0, notABaud("'12345'")},
      {"serial:/dev/ttyUSB0,-9600", false, "", 0, "", 0, notABaud("'-9600'")},
      {"serial:/dev/ttyUSB0, 9600", false, "", 0, "", 0, notABaud("' 9600'")},
      {"serial:/dev/ttyUSB0,0115200", false, "", 0, "", 0, notABaud("'0115200'")},
      // 2^32 + 9600: a rate read without a bound on its digits would wrap round to 9600.
      {"serial:/dev/ttyUSB0,4294976896", false, "", 0, "", 0, notABaud("'4294976896'")},
      {"serial:/dev/ttyUSB0,9600\x1b[2J", false, "", 0, "", 0, notABaud("'9600?[2J'")},
      {"serial:x," + tooLong, false, "", 0, "", 0, notABaud("'" + tooLong.substr(0, 40) + "...'")},
  };
  for (const auto& c : cases) {
    sim::RelayDevice device;
    std::string problem;
    EXPECT_EQ(sim::ParseRelayDevice(c.text, device, problem), c.ok) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(device.host, c.host) << c.text;
    EXPECT_EQ(device.port, c.port) << c.text;
    EXPECT_EQ(device.serialPath, c.path) << c.text;
    EXPECT_EQ(device.baud, c.baud) << c.text;
  }
}

}  // namespace
}  // namespace tarvex
