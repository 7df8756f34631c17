// The J2534 interface on the in-process virtual vehicle with the real clock: round trips, queue
// memory, live-query rate, periodic lateness, the wake-up of a waiting reader and how late
// PassThruReadMsgs returns, each beside an application thread that keeps the device busy.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compose/virtual_bus.h"
#include "interface/library.h"
#include "platform/openssl/openssl_crypto.h"
#include "platform/posix/posix_clock.h"
#include "round_trip.h"
#include "sim/table_model.h"
#include "sim/virtual_vehicle.h"
#include "support/fake_system.h"

namespace tarvex {
namespace {

using Steady = std::chrono::steady_clock;

using bench::Mode1;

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
  explicit Rig(const std::string& ini = "", uint32_t paceMs = 0) {
    system.WriteIni("[HID]\nTransport=virtual\nQueryPaceMs=" + std::to_string(paceMs) + "\n" + ini);
    uint32_t id = 0;
    if (lib.PassThruOpen(nullptr, &id) != TARVEX_OK) std::abort();
    lib.PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel);
  }
  ~Rig() { lib.PassThruClose(1); }

  uint32_t RoundTrip(const PASSTHRU_MSG& request) {
    return bench::RoundTrip(lib, channel, request);
  }

  platform::PosixClock clock;
  testing::FakeSystem system;
  platform::OpensslCrypto crypto;
  std::shared_ptr<sim::VirtualVehicle> vehicle =
      std::make_shared<sim::VirtualVehicle>(crypto, clock);
  platform::Platform platform{clock, system, crypto, [this](const std::string&) {
                                return compose::MakeVirtualBus(vehicle);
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

// The default table's answers, counting the requests that reach the device.
class CountingModel final : public sim::VehicleModel {
 public:
  bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, std::vector<uint8_t>& data) override {
    asked_.fetch_add(1, std::memory_order_relaxed);
    return table_.Answer(mode, pid, nowMs, data);
  }
  uint64_t Asked() const { return asked_.load(); }

 private:
  sim::TableModel table_;
  std::atomic<uint64_t> asked_{0};
};

// Live requests back to back with no pacing; each one must reach the device, not a cache.
void BM_LiveQuery(benchmark::State& state) {
  const bool secure = state.range(0) != 0;
  Rig rig(secure ? "" : "[Secure]\nEnabled=0\n");
  auto model = std::make_shared<CountingModel>();
  rig.vehicle->SetModel(model);
  if (rig.vehicle->SecureSessionEstablished() != secure) {
    state.SkipWithError("the link is not what was asked for");
    return;
  }
  const PASSTHRU_MSG request = Mode1(0x05);
  for (auto _ : state) {
    if (rig.RoundTrip(request) != 2) state.SkipWithError("expected two messages");
  }
  if (model->Asked() != static_cast<uint64_t>(state.iterations()))
    state.SkipWithError("a query missed the device");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(secure ? "secure" : "plain");
}
BENCHMARK(BM_LiveQuery)->Arg(0)->Arg(1)->UseRealTime();

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// How long PassThruWriteMsgs with Timeout 0 takes for one live request at the default pace of
// 80 ms: by default it returns once the request is answered; the standard mode queues it and
// returns. Each request's answer is read (untimed) before the next write. Argument: standard.
void BM_WriteTimeoutZero(benchmark::State& state) {
  const bool standard = state.range(0) != 0;
  Rig rig(standard ? "[J2534]\nStandard=1\n" : "", 80);
  const PASSTHRU_MSG request = Mode1(0x0C);
  std::vector<double> writeUs;
  for (auto _ : state) {
    uint32_t n = 1;
    const auto start = Steady::now();
    const uint32_t rc = rig.lib.PassThruWriteMsgs(rig.channel, &request, &n, 0);
    const auto took = std::chrono::duration<double>(Steady::now() - start).count();
    state.SetIterationTime(took);
    writeUs.push_back(took * 1e6);
    if (rc != TARVEX_OK) state.SkipWithError("the write failed");
    // The answer, before the next request.
    bool answered = false;
    for (int reads = 0; reads < 10 && !answered; ++reads) {
      PASSTHRU_MSG out[4];
      uint32_t got = 4;
      rig.lib.PassThruReadMsgs(rig.channel, out, &got, 1000);
      for (uint32_t i = 0; i < got; ++i) answered = answered || out[i].RxStatus == 0;
    }
    if (!answered) state.SkipWithError("no answer");
  }
  state.counters["write_us_median"] = Percentile(writeUs, 0.5);
  state.counters["write_us_p99"] = Percentile(writeUs, 0.99);
  state.SetLabel(standard ? "standard" : "default");
}
BENCHMARK(BM_WriteTimeoutZero)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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

// An application thread that writes live engine-speed requests back to back, as a live-data
// loop does, at the default pace of 80 ms. The device answers NO DATA, so each request holds the
// device for a whole paced transaction but queues nothing: a reader beside it sees only what it
// waits for.
class LiveWriter {
 public:
  LiveWriter(Rig& rig, bool on) {
    if (!on) return;
    rig.vehicle->SetPidError(1, 0x0D, "NO DATA");
    thread_ = std::thread([&rig, this] {
      const PASSTHRU_MSG request = Mode1(0x0D);
      while (!stop_) {
        uint32_t n = 1;
        rig.lib.PassThruWriteMsgs(rig.channel, &request, &n, 0);
      }
    });
  }
  ~LiveWriter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  LiveWriter(const LiveWriter&) = delete;
  LiveWriter& operator=(const LiveWriter&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr uint32_t kDefaultPaceMs = 80;

// From a built-in reply being queued by another thread (what a periodic worker does every
// interval) to a reader waiting in PassThruReadMsgs having it; with and without a live writer.
void BM_ReaderWakeUp(benchmark::State& state) {
  Rig rig("", kDefaultPaceMs);
  LiveWriter writer(rig, state.range(0) != 0);
  std::vector<double> latency;
  const PASSTHRU_MSG request = Mode1(0x00);
  int round = 0;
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
    // Queue at a different moment of the reader's wait (and of the writer's transaction) each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + (round++ * 7) % 23));
    const auto queued = Steady::now();
    rig.lib.HandleRequest(request);
    reader.join();
    latency.push_back(std::chrono::duration<double, std::milli>(returned - queued).count());
    rig.lib.PassThruIoctl(rig.channel, TARVEX_IOCTL_CLEAR_RX_BUFFER, nullptr, nullptr);
  }
  state.counters["wake_ms_median"] = Percentile(latency, 0.5);
  state.counters["wake_ms_p99"] = Percentile(latency, 0.99);
  state.SetLabel(state.range(0) ? "live writer" : "alone");
}
BENCHMARK(BM_ReaderWakeUp)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// How long after its Timeout a PassThruReadMsgs that gets nothing returns, with and without a
// live writer beside it. Arguments: Timeout in ms, writer on.
void BM_ReadOverrun(benchmark::State& state) {
  const auto timeout = static_cast<uint32_t>(state.range(0));
  Rig rig("", kDefaultPaceMs);
  LiveWriter writer(rig, state.range(1) != 0);
  std::vector<double> overrun;
  for (auto _ : state) {
    PASSTHRU_MSG out[4];
    uint32_t n = 4;
    const auto start = Steady::now();
    const uint32_t rc = rig.lib.PassThruReadMsgs(rig.channel, out, &n, timeout);
    const double took = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    if (rc != TARVEX_TIMEOUT) state.SkipWithError("a message arrived");
    overrun.push_back(took - timeout);
  }
  state.counters["overrun_ms_median"] = Percentile(overrun, 0.5);
  state.counters["overrun_ms_p99"] = Percentile(overrun, 0.99);
  state.counters["overrun_ms_max"] = Percentile(overrun, 1.0);
  state.SetLabel(state.range(1) ? "live writer" : "alone");
}
BENCHMARK(BM_ReadOverrun)
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadOverrun)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Resident set size of this process in MB.
double RssMb() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Memory while an application writes 100,000 engine-speed requests and never issues
// READ_VBATT: every request holds three companion frames. Argument: the application reads its
// responses (1) or never reads (0). Heap in use and RSS growth after each quarter; flat from the
// second quarter on once the queues are capped.
void BM_QueueMemory(benchmark::State& state) {
  const bool reads = state.range(0) != 0;
  constexpr int kRequests = 100000;
  const PASSTHRU_MSG request = Mode1(0x0D);
  double heapMb[4] = {};
  double rssMb[4] = {};
  for (auto _ : state) {
    Rig rig;
    malloc_trim(0);
    const double heap0 = static_cast<double>(mallinfo2().uordblks);
    const double rss0 = RssMb();
    PASSTHRU_MSG out[4];
    for (int i = 1; i <= kRequests; ++i) {
      uint32_t n = 1;
      rig.lib.PassThruWriteMsgs(rig.channel, &request, &n, 0);
      if (reads) {
        n = 4;
        rig.lib.PassThruReadMsgs(rig.channel, out, &n, 0);
      }
      if (i % (kRequests / 4) == 0) {
        const int q = i / (kRequests / 4) - 1;
        heapMb[q] = (static_cast<double>(mallinfo2().uordblks) - heap0) / 1e6;
        rssMb[q] = RssMb() - rss0;
      }
    }
  }
  for (int q = 0; q < 4; ++q) {
    const std::string at = std::to_string((q + 1) * 25) + "k";
    state.counters["heap_mb_" + at] = heapMb[q];
    state.counters["rss_mb_" + at] = rssMb[q];
  }
  state.SetLabel(reads ? "reads" : "never reads");
}
BENCHMARK(BM_QueueMemory)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvex

BENCHMARK_MAIN();
