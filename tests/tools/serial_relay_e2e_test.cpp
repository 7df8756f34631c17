// The library reaching a board on a serial port: the test runs the device core behind a
// pseudo-terminal's master side, as the firmware's main loop does behind USART1, and tarvex-sim
// relays the terminal (`--relay serial:PATH`) to the library's TCP transport, which tarvex-scan
// drives. Secure handshake, records and answers all cross the terminal in raw mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "device/core/device_core.h"
#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/ecu_set.h"
#include "device/core/elm_interpreter.h"
#include "device/core/random_source.h"
#include "support/fake_system.h"
#include "wire/default_master_key.h"
#include "wire/frames.h"
#include "wire/line_frame_reader.h"
#include "wire/wire_constants.h"

extern char** environ;

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

uint32_t NowMs() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

// The test's nonces; their quality is not what is tested here.
class TestRandom final : public device::RandomSource {
 public:
  bool Fill(uint8_t* out, size_t length) override {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(engine_());
    return true;
  }

 private:
  std::mt19937 engine_{std::random_device{}()};
};

// Writes every byte to the terminal's master side; the relay reads as fast as it can.
void WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// Device bytes go out in input-report frames, as the board sends them.
class MasterPort final : public device::DeviceCore::Port {
 public:
  explicit MasterPort(int fd) : fd_(fd) {}
  void Send(const uint8_t* bytes, size_t length) override {
    while (length > 0) {
      uint8_t frame[wire::kMaxInputReportFrameSize];
      const size_t size = wire::EncodeInputReportFrame(bytes, length, frame);
      WriteAll(fd_, frame, size);
      bytes += size - 2;
      length -= size - 2;
    }
  }

 private:
  const int fd_;
};

// The board: the default vehicle with the build's key, behind a pseudo-terminal.
class PtyBoard {
 public:
  PtyBoard() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    path_ = name;
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyBoard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }

  bool Ready() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  void Run() {
    static constexpr device::DiagnosticSetup kSetup{};
    constexpr size_t kResponseCapacity = 128;
    uint8_t response[kResponseCapacity];
    char text[device::ElmInterpreter::TextCapacityFor(kResponseCapacity)];
    TestRandom random;
    device::DriveCycleModel cycle(device::DriveCycleParams{}, NowMs());
    device::EcuSet model(cycle, kSetup);
    MasterPort port(master_);
    device::DeviceCore core(random, &model, port, {response, sizeof response, text, sizeof text});
    uint8_t key[16];
    wire::BuildDefaultMasterKey(key);
    core.SetMasterKey(key);

    uint8_t identity[wire::kIdentityFrameSize];
    wire::EncodeIdentity(wire::kDefaultVendorId, wire::kDefaultProductId, identity);
    wire::LineFrameReader reader;
    while (!stop_.load()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      uint8_t bytes[256];
      const ssize_t n = ::read(master_, bytes, sizeof bytes);
      if (n <= 0) {
        // Nobody has the terminal open yet (or any more): the master reports a hang-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // The bytes of one read came together: they take its time, as a UART's take the time they
      // arrive, so a pause of this thread between two of them cuts no frame short.
      const uint32_t now = NowMs();
      for (ssize_t i = 0; i < n; ++i) {
        switch (reader.Take(bytes[i], now)) {
          case wire::LineFrameReader::Event::kIdentityRequest:
            core.Reset();
            WriteAll(master_, identity, sizeof identity);
            break;
          case wire::LineFrameReader::Event::kHostPayload:
            core.OnHostBytes(reader.Payload(), reader.PayloadLength(), now);
            break;
          case wire::LineFrameReader::Event::kNone:
            break;
        }
      }
    }
  }

  int master_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs `command` under /bin/sh, which becomes the program; the pid is the program's.
pid_t Spawn(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  return pid;
}

// Waits for `pid` at most `bound`, then kills it; its exit status, or -1.
int Wait(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SerialRelayEndToEnd, TheLibraryReadsABoardOnASerialPort) {
  PtyBoard board;
  ASSERT_TRUE(board.Ready()) << "no pseudo-terminal";
  testing::TempDir dir;
  const std::string library = dir.File("libTarvex_Vehicle_Speed.so");
  std::filesystem::copy_file(TARVEX_LIBRARY_PATH, library);

  const std::string portFile = dir.File("port");
  const pid_t sim = Spawn("exec '" TARVEX_SIM_PATH "' --relay 'serial:" + board.Path() +
                          ",115200' --port 0 --quiet --port-file '" + portFile + "' 2>'" +
                          dir.File("sim-err") + "'");
  ASSERT_GT(sim, 0);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (testing::ReadTextFile(portFile).empty() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string port = testing::ReadTextFile(portFile);
  testing::WriteTextFile(dir.File("tarvex_vehicle.ini"),
                         "[HID]\nTransport=tcp:127.0.0.1:" + port.substr(0, port.find('\n')) +
                             "\nQueryPaceMs=0\n[Serial]\nLog=1\n");

  const struct {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {"vin", "VIN: TVXSM00A0RN003965"},
      {"raw 00 00 07 DF 02 01 0D", "00 00 07 E8 41 0D"},
  };
  for (const auto& c : cases) {
    const pid_t scan = Spawn("exec '" TARVEX_SCAN_PATH "' --lib '" + library + "' " + c.arguments +
                             " >'" + dir.File("out") + "' 2>&1");
    ASSERT_GT(scan, 0);
    EXPECT_EQ(Wait(scan, std::chrono::seconds(60)), 0) << c.arguments;
    const std::string out = testing::ReadTextFile(dir.File("out"));
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.arguments << ":\n" << out;
  }
  // The link was the secure one.
  const std::string log = testing::ReadTextFile(dir.File("tarvex_vehicle.log"));
  EXPECT_NE(log.find("[sec]"), std::string::npos) << log;

  kill(sim, SIGTERM);
  EXPECT_EQ(Wait(sim, std::chrono::seconds(10)), 0) << testing::ReadTextFile(dir.File("sim-err"));
}

}  // namespace
}  // namespace tarvex
