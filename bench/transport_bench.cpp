// The TCP transport, the living vehicle and tarvex-scan's decoding. Goals: a report round trip
// over loopback well under the library's 50 ms input wait (under 1 ms); a model answer and a
// decode in microseconds, so neither limits a live view.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "pid_decode.h"
#include "platform/tcp/socket_shim.h"
#include "platform/tcp/tcp_bus.h"
#include "sim/drive_cycle_model.h"
#include "wire/frames.h"

namespace {

using namespace tarvex;

// A device that answers every output frame with an input frame of its first 5 bytes.
void BM_TcpReportRoundTrip(benchmark::State& state) {
  namespace net = platform::net;
  net::Endpoint any;
  net::MakeEndpoint("127.0.0.1", 0, any);
  net::Socket listener;
  uint32_t error = 0;
  net::ListenStream(any, 1, listener, error);
  net::Endpoint local;
  net::LocalEndpoint(listener, local);
  const std::string hostPort = "127.0.0.1:" + std::to_string(net::EndpointPort(local));
  auto bus = platform::MakeTcpBus(hostPort);
  platform::OpenFailure failure;
  auto opening =
      std::async(std::launch::async, [&] { return bus->Open("tcp:" + hostPort, failure); });
  net::Socket device;
  net::AcceptStream(listener, 5000, device, nullptr, error);
  uint8_t identity[wire::kIdentityFrameSize];
  wire::EncodeIdentity(0x1209, 0x1001, identity);
  net::SendSome(device, identity, sizeof identity);
  auto host = opening.get();
  if (!host) {
    state.SkipWithError("no device");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    wire::FrameAssembler frames;
    while (!stop) {
      uint32_t code = 0;
      if (net::WaitSocket(device, false, nullptr, 50, code) != net::WaitStatus::kReady) continue;
      const net::IoOutcome got = net::RecvSome(device, frames.FreeSpace(), frames.FreeRoom());
      if (got.kind != net::IoOutcome::kDone) return;
      frames.Commit(got.count);
      uint8_t body[wire::kMaxFrameBody];
      size_t length = 0;
      while (frames.Take(body, length) == wire::FrameAssembler::Result::kFrame) {
        uint8_t reply[6] = {5, body[0], body[1], body[2], body[3], body[4]};
        net::SendSome(device, reply, sizeof reply);
      }
    }
  });
  uint8_t report[platform::kOutputReportSize] = {0, 4, 'A', 'T', 'Z', '\r'};
  for (auto _ : state) {
    host->WriteReport(report, 2000);
    uint8_t input[platform::kInputReportSize] = {};
    const platform::IoResult result = host->ReadReport(input, 2000);
    benchmark::DoNotOptimize(result.got);
  }
  stop = true;
  echo.join();
}
BENCHMARK(BM_TcpReportRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_DriveCycleAnswer(benchmark::State& state) {
  sim::DriveCycleModel model(sim::Scenario{}, 0);
  std::vector<uint8_t> data;
  uint32_t now = 0;
  for (auto _ : state) {
    model.Answer(1, 0x0C, now += 37, data);
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_DriveCycleAnswer);

void BM_DecodeAndFormat(benchmark::State& state) {
  const uint8_t data[2] = {0x1A, 0xF8};
  for (auto _ : state) {
    double value = 0;
    scan::DecodePid(0x0C, data, 2, value);
    benchmark::DoNotOptimize(scan::FormatValue(*scan::FindPid(0x0C), value));
  }
}
BENCHMARK(BM_DecodeAndFormat);

}  // namespace

BENCHMARK_MAIN();
