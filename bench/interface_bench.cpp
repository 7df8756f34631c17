// The J2534 interface on the in-process virtual vehicle with the real clock: round trips, queue
// memory, live-query rate, periodic lateness and the wake-up of a waiting reader.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "interface/library.h"
#include "platform/openssl/openssl_crypto.h"
#include "platform/posix/posix_clock.h"
#include "platform/virtual/virtual_bus.h"
#include "sim/table_model.h"
#include "sim/virtual_vehicle.h"
#include "support/fake_system.h"

namespace tarvex {
namespace {

using Steady = std::chrono::steady_clock;

PASSTHRU_MSG Mode1(uint8_t pid) {
  PASSTHRU_MSG msg{};
  msg.ProtocolID = TARVEX_PROTOCOL_ISO15765;
  const uint8_t data[7] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, pid};
  std::memcpy(msg.Data, data, sizeof data);
  msg.DataSize = sizeof data;
  return msg;
}

// A model that notes when the device is asked for a PID: the moment a periodic request reached
// the device.
class StampingModel final : public sim::VehicleModel {
 public:
  bool Answer(uint8_t mode, uint8_t pid, uint32_t, std::vector<uint8_t>& data) override {
    if (mode == 1 && pid == 0x0D) {
      std::lock_guard lock(mutex_);
      stamps_.push_back(Steady::now());
    }
    data = {0x32};
    return true;
  }
  std::vector<Steady::time_point> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(stamps_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Steady::time_point> stamps_;
};

struct Rig {
  explicit Rig(const std::string& ini = "") {
    system.WriteIni("[HID]\nQueryPaceMs=0\n" + ini);
    uint32_t id = 0;
    if (lib.PassThruOpen(nullptr, &id) != TARVEX_OK) std::abort();
    lib.PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel);
  }
  ~Rig() { lib.PassThruClose(1); }

  // Writes one request and reads what it queued; returns the number of messages read.
  uint32_t RoundTrip(const PASSTHRU_MSG& request) {
    PASSTHRU_MSG out[4];
    uint32_t n = 1;
    lib.PassThruWriteMsgs(channel, &request, &n, 0);
    n = 4;
    lib.PassThruReadMsgs(channel, out, &n, 0);
    return n;
  }

  platform::PosixClock clock;
  testing::FakeSystem system;
  platform::OpensslCrypto crypto;
  std::shared_ptr<sim::VirtualVehicle> vehicle =
      std::make_shared<sim::VirtualVehicle>(crypto, clock);
  platform::Platform platform{clock, system, crypto, [this](const std::string&) {
                                return platform::MakeVirtualBus(vehicle);
                              }};
  Library lib{platform};
  uint32_t channel = 0;
};

void BM_PidSupportRoundTrip(benchmark::State& state) {
  Rig rig;
  const PASSTHRU_MSG request = Mode1(0x00);
  for (auto _ : state) {
    const uint32_t n = rig.RoundTrip(request);
    rig.lib.PassThruIoctl(rig.channel, TARVEX_IOCTL_CLEAR_RX_BUFFER, nullptr, nullptr);
    if (n != 2) state.SkipWithError("expected two messages");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PidSupportRoundTrip)->UseRealTime();

// Memory that one held companion frame costs while an application polls engine speed and never
// issues READ_VBATT (three frames per request).
void BM_HeldFrameBytes(benchmark::State& state) {
  Rig rig;
  const PASSTHRU_MSG request = Mode1(0x00);
  constexpr int kRequests = 5000;
  double perFrame = 0;
  for (auto _ : state) {
    rig.lib.PassThruIoctl(rig.channel, TARVEX_IOCTL_READ_VBATT, nullptr, nullptr);
    rig.lib.PassThruIoctl(rig.channel, TARVEX_IOCTL_CLEAR_RX_BUFFER, nullptr, nullptr);
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kRequests; ++i) rig.RoundTrip(request);
    const size_t after = mallinfo2().uordblks;
    perFrame = static_cast<double>(after - before) / (3.0 * kRequests);
  }
  state.counters["bytes_per_held_frame"] = perFrame;
  state.counters["record_bytes"] = sizeof(PASSTHRU_MSG);
}
BENCHMARK(BM_HeldFrameBytes)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LiveQuery(benchmark::State& state) {
  Rig rig(state.range(0) ? "" : "[Secure]\nEnabled=0\n");
  const PASSTHRU_MSG request = Mode1(0x05);
  for (auto _ : state) {
    if (rig.RoundTrip(request) != 2) state.SkipWithError("expected two messages");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "secure" : "plain");
}
BENCHMARK(BM_LiveQuery)->Arg(0)->Arg(1)->UseRealTime();

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// How late periodic requests reach the device against their schedule (relative to the first
// one), optionally while an application thread waits in PassThruReadMsgs with a long timeout.
void BM_PeriodicLateness(benchmark::State& state) {
  const uint32_t interval = static_cast<uint32_t>(state.range(0));
  const bool reader = state.range(1) != 0;
  Rig rig;
  auto model = std::make_shared<StampingModel>();
  rig.vehicle->SetModel(model);
  std::vector<double> lateness;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread waiting;
    if (reader) {
      waiting = std::thread([&] {
        PASSTHRU_MSG out[8];
        while (!stop) {
          uint32_t n = 8;
          rig.lib.PassThruReadMsgs(rig.channel, out, &n, 5000);
        }
      });
    }
    const PASSTHRU_MSG request = Mode1(0x0D);
    uint32_t id = 0;
    model->Take();
    rig.lib.PassThruStartPeriodicMsg(rig.channel, &request, &id, interval);
    std::this_thread::sleep_for(std::chrono::milliseconds(interval * 60 + interval / 2));
    rig.lib.PassThruStopPeriodicMsg(rig.channel, id);
    stop = true;
    rig.lib.PassThruIoctl(rig.channel, TARVEX_IOCTL_CLEAR_RX_BUFFER, nullptr, nullptr);
    if (waiting.joinable()) {
      // Wake the reader with one message so it sees the stop flag.
      const PASSTHRU_MSG wake = Mode1(0x00);
      uint32_t n = 1;
      rig.lib.PassThruWriteMsgs(rig.channel, &wake, &n, 0);
      waiting.join();
    }
    const auto stamps = model->Take();
    for (size_t k = 1; k < stamps.size(); ++k) {
      const auto ideal = stamps[0] + std::chrono::milliseconds(interval) * static_cast<int>(k);
      lateness.push_back(std::chrono::duration<double, std::milli>(stamps[k] - ideal).count());
    }
  }
  state.counters["late_ms_median"] = Percentile(lateness, 0.5);
  state.counters["late_ms_p99"] = Percentile(lateness, 0.99);
  state.counters["samples"] = static_cast<double>(lateness.size());
}
BENCHMARK(BM_PeriodicLateness)
    ->ArgsProduct({{10, 100}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From a response being queued to a reader waiting in PassThruReadMsgs having it.
void BM_ReaderWakeUp(benchmark::State& state) {
  Rig rig;
  std::vector<double> latency;
  const PASSTHRU_MSG request = Mode1(0x00);
  for (auto _ : state) {
    std::atomic<bool> waiting{false};
    Steady::time_point returned;
    std::thread reader([&] {
      PASSTHRU_MSG out[4];
      uint32_t n = 4;
      waiting = true;
      rig.lib.PassThruReadMsgs(rig.channel, out, &n, 5000);
      returned = Steady::now();
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(7));  // let it reach a wait or a poll
    const auto queued = Steady::now();
    rig.lib.HandleRequest(request);
    reader.join();
    latency.push_back(std::chrono::duration<double, std::milli>(returned - queued).count());
    rig.lib.PassThruIoctl(rig.channel, TARVEX_IOCTL_CLEAR_RX_BUFFER, nullptr, nullptr);
  }
  state.counters["wake_ms_median"] = Percentile(latency, 0.5);
  state.counters["wake_ms_p99"] = Percentile(latency, 0.99);
}
BENCHMARK(BM_ReaderWakeUp)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvex

BENCHMARK_MAIN();
