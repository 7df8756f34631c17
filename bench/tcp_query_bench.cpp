// Live queries per second over TCP to tarvex-sim, plain and secure, beside the floor of a
// loopback ping-pong of frames of the link's size between two processes: what the library's
// poll and framing (and the secure link) add to the exchange itself. tarvex-sim and the
// ping-pong peer are child processes and inherit the affinity: take the figures pinned to one
// core (taskset -c 1), so that they give the work per exchange and not the scheduler's wake-up
// of another core. The ratios to the floor are printed at the end, from the medians when the
// runs are repeated.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "child_process.h"
#include "interface/library.h"
#include "platform/absent_bus.h"
#include "platform/bus_choice.h"
#include "platform/openssl/openssl_crypto.h"
#include "platform/posix/posix_clock.h"
#include "round_trip.h"
#include "support/fake_system.h"
#include "wire/hid_report.h"

namespace tarvex {
namespace {

using bench::ChildProcess;

// One frame as the link carries it: a length byte and a 65-byte report (an output report, or an
// input report with its report id).
constexpr size_t kFrameSize = 1 + wire::kOutputReportSize;
static_assert(kFrameSize == 66);

// The bound of every wait of the ping-pong and of tarvex-sim's start.
constexpr int kWaitMs = 5000;

// An owned socket descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Blocking, Nagle off, and no receive or send waits longer than kWaitMs.
void SetStreamOptions(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const timeval bound{kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A listener on a free loopback port.
bool ListenLoopback(Fd& listener, uint16_t& port) {
  listener.Reset(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener.get() < 0 ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  port = ntohs(address.sin_port);
  return true;
}

bool SendFrame(int fd, const uint8_t* frame) {
  for (size_t sent = 0; sent < kFrameSize;) {
    const ssize_t n = send(fd, frame + sent, kFrameSize - sent, MSG_NOSIGNAL);
    if (n <= 0 && errno != EINTR) return false;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  return true;
}

// Polled: a poll before each receive, as the library and tarvex-sim wait for their bytes.
bool ReceiveFrame(int fd, uint8_t* frame, bool polled) {
  for (size_t got = 0; got < kFrameSize;) {
    if (polled) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, kWaitMs) <= 0) return false;
    }
    const ssize_t n = recv(fd, frame + got, kFrameSize - got, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
    if (n > 0) got += static_cast<size_t>(n);
  }
  return true;
}

// The peer: takes one connection and sends every frame back until it ends. System calls only
// (it runs in a forked copy).
int EchoFrames(int listener, bool polled) {
  pollfd wait{listener, POLLIN, 0};
  if (poll(&wait, 1, kWaitMs) <= 0) return 1;
  const Fd connection(accept(listener, nullptr, nullptr));
  if (connection.get() < 0) return 1;
  SetStreamOptions(connection.get());
  uint8_t frame[kFrameSize];
  while (ReceiveFrame(connection.get(), frame, polled)) {
    if (!SendFrame(connection.get(), frame)) return 1;
  }
  return 0;
}

// The floor: one 66-byte frame each way per exchange, between this process and a child, over
// blocking sockets (argument 0) or with a poll before each receive on both sides (1).
void BM_PingPong(benchmark::State& state) {
  const bool polled = state.range(0) != 0;
  Fd listener;
  uint16_t port = 0;
  if (!ListenLoopback(listener, port)) {
    state.SkipWithError("no loopback listener");
    return;
  }
  ChildProcess peer;
  if (!peer.Fork([&] { return EchoFrames(listener.get(), polled); })) {
    state.SkipWithError("the peer did not start");
    return;
  }
  listener.Close();
  const Fd connection(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = Loopback(port);
  if (connection.get() < 0 ||
      connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("cannot reach the peer");
    return;
  }
  SetStreamOptions(connection.get());
  uint8_t frame[kFrameSize] = {static_cast<uint8_t>(kFrameSize - 1), 0x00, 0x05};
  for (auto _ : state) {
    if (!SendFrame(connection.get(), frame) || !ReceiveFrame(connection.get(), frame, polled)) {
      state.SkipWithError("the ping-pong broke off");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(polled ? "polled" : "blocking");
}
BENCHMARK(BM_PingPong)->Arg(0)->Arg(1)->UseRealTime();

// tarvex-sim on a free loopback port, its output in `scratch`. Waits for the port file, at most
// kWaitMs.
bool StartSim(const testing::TempDir& scratch, ChildProcess& sim, uint16_t& port,
              std::string& problem) {
  const std::string portFile = scratch.File("port");
  if (!sim.Run({TARVEX_SIM_PATH, "--listen", "127.0.0.1", "--port", "0", "--port-file", portFile},
               scratch.File("output"))) {
    problem = "tarvex-sim did not start";
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < until) {
    // The file is whole once its line ends.
    std::ifstream in(portFile);
    std::string line;
    unsigned number = 0;
    if (std::getline(in, line) && !in.eof() && std::sscanf(line.c_str(), "%u", &number) == 1 &&
        number > 0 && number <= 65535) {
      port = static_cast<uint16_t>(number);
      return true;
    }
    if (!sim.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  problem = "tarvex-sim did not listen";
  return false;
}

// What tarvex-sim's output says of the connections it served: whether one was secure, and the
// most reports any of them took from the library.
struct SimReport {
  bool secure = false;
  unsigned long long reportsIn = 0;
};

SimReport ReadSimOutput(const std::string& path) {
  SimReport report;
  std::ifstream output(path);
  for (std::string line; std::getline(output, line);) {
    // Status: "#2 127.0.0.1:40000 secure | ..."; end: "tarvex-sim: #2 ended: why, 12/12 reports".
    if (line.find(" secure | ") != std::string::npos) report.secure = true;
    const size_t comma = line.rfind(", ");
    unsigned long long in = 0;
    unsigned long long out = 0;
    if (line.find(" ended: ") != std::string::npos && comma != std::string::npos &&
        std::sscanf(line.c_str() + comma + 2, "%llu/%llu reports", &in, &out) == 2) {
      report.reportsIn = std::max(report.reportsIn, in);
    }
  }
  return report;
}

using bench::Mode1;

// A library on the TCP transport through the real bus choice, with no pacing.
struct TcpRig {
  TcpRig(uint16_t port, bool secure) {
    system.WriteIni("[HID]\nTransport=tcp:127.0.0.1:" + std::to_string(port) +
                    "\nQueryPaceMs=0\n[Secure]\nEnabled=" + (secure ? "1" : "0") + "\n");
  }
  ~TcpRig() {
    if (opened) lib.PassThruClose(device);
  }

  bool Open() {
    opened = lib.PassThruOpen(nullptr, &device) == TARVEX_OK;
    return opened &&
           lib.PassThruConnect(device, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel) == TARVEX_OK;
  }

  uint32_t RoundTrip(const PASSTHRU_MSG& request) {
    return bench::RoundTrip(lib, channel, request);
  }

  platform::PosixClock clock;
  testing::FakeSystem system;
  platform::OpensslCrypto crypto;
  platform::Platform platform{clock, system, crypto, [](const std::string& transport) {
                                return platform::ChooseBus(transport, [] {
                                  return platform::MakeAbsentBus("no USB device here");
                                });
                              }};
  Library lib{platform};
  uint32_t device = 0;
  uint32_t channel = 0;
  bool opened = false;
};

// Live mode 1 requests back to back, each one a command to tarvex-sim and its answer.
// Argument: the secure link.
void BM_TcpLiveQuery(benchmark::State& state) {
  const bool secure = state.range(0) != 0;
  const testing::TempDir scratch;
  ChildProcess sim;
  uint16_t port = 0;
  std::string problem;
  if (!StartSim(scratch, sim, port, problem)) {
    state.SkipWithError(problem.c_str());
    return;
  }
  {
    TcpRig rig(port, secure);
    if (!rig.Open()) {
      char text[80] = {};
      rig.lib.PassThruGetLastError(text);
      problem = std::string("the open failed: ") + text;
      state.SkipWithError(problem.c_str());
      return;
    }
    const PASSTHRU_MSG request = Mode1(0x05);
    for (auto _ : state) {
      if (rig.RoundTrip(request) != 2) {
        state.SkipWithError("expected two messages");
        break;
      }
    }
  }
  // Stopped before its output is read, so that the output is whole.
  sim.Stop();
  const SimReport report = ReadSimOutput(scratch.File("output"));
  if (report.secure != secure) {
    state.SkipWithError("the link is not what was asked for");
  } else if (report.reportsIn < static_cast<unsigned long long>(state.iterations())) {
    state.SkipWithError("a query missed tarvex-sim");
  }
  // The open's reports included; near 1 over many queries when each command takes one report.
  state.counters["reports_per_query"] =
      static_cast<double>(report.reportsIn) /
      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(secure ? "secure" : "plain");
}
BENCHMARK(BM_TcpLiveQuery)->Arg(0)->Arg(1)->UseRealTime();

// The console's report, and at the end each query rate as a share of the blocking ping-pong's
// (the medians' when the runs are repeated).
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      const auto rate = run.counters.find("items_per_second");
      if (run.error_occurred || rate == run.counters.end()) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        Rate& kept = rates_[run.run_name.function_name + "/" + run.run_name.args];
        if (median || !kept.median) kept = Rate{rate->second.value, median};
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto floor = rates_.find("BM_PingPong/0");
    if (floor == rates_.end() || floor->second.perSecond <= 0) return;
    const char* names[][2] = {{"BM_TcpLiveQuery/0", "plain"},
                              {"BM_TcpLiveQuery/1", "secure"},
                              {"BM_PingPong/1", "polled ping-pong"}};
    std::ostream& out = GetOutputStream();
    out << "\nShare of the ping-pong floor (" << (floor->second.median ? "medians" : "one run")
        << ", " << static_cast<long long>(floor->second.perSecond) << " exchanges/s):\n";
    for (const auto& [key, label] : names) {
      const auto found = rates_.find(key);
      if (found == rates_.end()) continue;
      char line[96];
      std::snprintf(line, sizeof line, "  %-17s %10.0f/s  %5.1f%%\n", label,
                    found->second.perSecond,
                    100.0 * found->second.perSecond / floor->second.perSecond);
      out << line;
    }
    out.flush();
  }

 private:
  struct Rate {
    double perSecond = 0;
    bool median = false;
  };
  std::map<std::string, Rate> rates_;
};

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarvex::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
