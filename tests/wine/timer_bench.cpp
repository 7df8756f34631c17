// What the Windows timer resolution does to the library's waits: sleeps of the poll loop, the
// command pacing and periodic schedules, each with a plain Sleep and with the clock's
// high-resolution waitable timer. Not a test (it measures real time); run it by hand:
//   tests/wine/wine-run PREFIX build/.../tests/wine/timer_bench.exe
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/win32/win32_clock.h"

namespace {

double NowMsPrecise() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / frequency;
}

struct Stats {
  double min = 1e9, max = 0, sum = 0;
  int n = 0;
  void Add(double v) {
    min = std::min(min, v);
    max = std::max(max, v);
    sum += v;
    ++n;
  }
  void Print(const char* what) const {
    std::printf("  %-44s min %7.2f  mean %7.2f  max %7.2f ms\n", what, min, sum / n, max);
  }
};

using SleepFn = std::function<void(uint32_t)>;

void SleepDurations(const char* name, const SleepFn& sleep) {
  std::printf("%s: duration of one sleep\n", name);
  for (uint32_t ms : {1u, 5u, 10u, 20u}) {
    Stats stats;
    for (int i = 0; i < 40; ++i) {
      const double start = NowMsPrecise();
      sleep(ms);
      stats.Add(NowMsPrecise() - start);
    }
    char label[64];
    std::snprintf(label, sizeof label, "sleep %u ms", ms);
    stats.Print(label);
  }
}

// ReadDeviceBytes with nothing arriving: a 50 ms read wait (here: an event that never comes)
// and a 5 ms sleep per round until a 200 ms limit has passed.
void PollLoop(const char* name, const SleepFn& sleep, tarvex::platform::Clock& clock) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Stats total;
  Stats rounds;
  for (int i = 0; i < 5; ++i) {
    const double start = NowMsPrecise();
    const uint32_t began = clock.NowMs();
    int n = 0;
    for (;;) {
      WaitForSingleObject(never, 50);
      ++n;
      if (clock.NowMs() - began >= 200) break;
      sleep(5);
    }
    total.Add(NowMsPrecise() - start);
    rounds.Add(n);
  }
  CloseHandle(never);
  std::printf("%s: poll loop, 200 ms limit, 50 ms read wait + 5 ms sleep\n", name);
  total.Print("time until the limit is noticed");
  std::printf("  %-44s %7.1f\n", "read attempts per call", rounds.sum / rounds.n);
}

// RunCommand pacing: a transaction of 7 ms, then sleep until 80 ms after its start, measured on
// the tick count as the library does.
void Pacing(const char* name, const SleepFn& sleep, tarvex::platform::Clock& clock) {
  Stats spacing;
  double last = NowMsPrecise();
  for (int i = 0; i < 25; ++i) {
    const uint32_t started = clock.NowMs();
    sleep(7);  // the transaction itself
    const uint32_t elapsed = clock.NowMs() - started;
    if (elapsed < 80) sleep(80 - elapsed);
    const double now = NowMsPrecise();
    if (i > 0) spacing.Add(now - last);
    last = now;
  }
  std::printf("%s: pacing to 80 ms\n", name);
  spacing.Print("spacing of transaction starts");
}

// A periodic worker on an absolute schedule: due times start + k * interval, sleeping the rest.
void Periodic(const char* name, const SleepFn& sleep, tarvex::platform::Clock& clock) {
  std::printf("%s: periodic schedule (absolute)\n", name);
  for (uint32_t interval : {10u, 20u, 50u}) {
    Stats late;
    Stats gap;
    const uint32_t start = clock.NowMs();
    const double startPrecise = NowMsPrecise();
    double previous = startPrecise;
    for (uint32_t k = 1; k <= 30; ++k) {
      const uint32_t due = start + k * interval;
      const int32_t wait = static_cast<int32_t>(due - clock.NowMs());
      if (wait > 0) sleep(static_cast<uint32_t>(wait));
      const double now = NowMsPrecise();
      late.Add(now - (startPrecise + k * interval));
      gap.Add(now - previous);
      previous = now;
    }
    char label[64];
    std::snprintf(label, sizeof label, "%u ms: lateness against the schedule", interval);
    late.Print(label);
    std::snprintf(label, sizeof label, "%u ms: time between runs", interval);
    gap.Print(label);
  }
}

void TickGranularity(const char* name, const std::function<uint32_t()>& read) {
  Stats step;
  uint32_t last = read();
  for (int changes = 0; changes < 20;) {
    const uint32_t now = read();
    if (now != last) {
      step.Add(now - last);
      last = now;
      ++changes;
    }
  }
  std::printf("%s\n", name);
  step.Print("step between two different values");
}

// Wine wakes sleepers on time and updates GetTickCount irregularly, so it cannot show what a
// Windows machine at the default timer resolution does. This models one: the tick count moves in
// steps of 15.625 ms, a plain Sleep ends on the first step at or after its due time, a
// high-resolution timer ends 0.5 ms after it, and a precise tick reads the time to the ms.
struct Model {
  static constexpr double kStep = 15.625;
  bool coarseTick;
  bool coarseSleep;
  double now;

  uint32_t NowMs() const {
    return static_cast<uint32_t>(coarseTick ? std::floor(now / kStep) * kStep : std::floor(now));
  }
  void Sleep(uint32_t ms) {
    const double due = now + ms;
    now = coarseSleep ? std::ceil(due / kStep) * kStep : due + 0.5;
  }
};

void Modelled() {
  struct Variant {
    const char* name;
    bool coarseTick;
    bool coarseSleep;
  };
  const Variant variants[] = {{"GetTickCount + Sleep", true, true},
                              {"GetTickCount + waitable timer", true, false},
                              {"precise tick + waitable timer", false, false}};
  std::printf("\nModel of Windows at the default 15.625 ms timer resolution\n");
  for (const Variant& v : variants) {
    std::printf("%s\n", v.name);
    Stats poll;
    Stats pacing;
    Stats gaps[3];
    const uint32_t intervals[3] = {10, 20, 50};
    for (int run = 0; run < 64; ++run) {
      const double phase = run * Model::kStep / 64;  // where between two steps the run starts
      Model m{v.coarseTick, v.coarseSleep, 1000 * Model::kStep + phase};
      double before = m.now;
      m.Sleep(5);
      poll.Add(m.now - before);

      m.now = 1000 * Model::kStep + phase;
      double lastStart = m.now;
      for (int i = 0; i < 20; ++i) {
        const uint32_t started = m.NowMs();
        m.now += 7;  // the transaction, ended by the device's answer
        const uint32_t elapsed = m.NowMs() - started;
        if (elapsed < 80) m.Sleep(80 - elapsed);
        if (i > 0) pacing.Add(m.now - lastStart);
        lastStart = m.now;
      }

      for (int j = 0; j < 3; ++j) {
        m.now = 1000 * Model::kStep + phase;
        const uint32_t start = m.NowMs();
        double previous = m.now;
        for (uint32_t k = 1; k <= 40; ++k) {
          const int32_t wait = static_cast<int32_t>(start + k * intervals[j] - m.NowMs());
          if (wait > 0) m.Sleep(static_cast<uint32_t>(wait));
          gaps[j].Add(m.now - previous);
          previous = m.now;
        }
      }
    }
    poll.Print("sleep 5 ms (poll loop)");
    pacing.Print("spacing of transactions paced to 80 ms");
    for (int j = 0; j < 3; ++j) {
      char label[64];
      std::snprintf(label, sizeof label, "periodic %u ms: time between runs", intervals[j]);
      gaps[j].Print(label);
    }
  }
}

}  // namespace

int main() {
  tarvex::platform::Win32Clock clock;
  const SleepFn plain = [](uint32_t ms) { Sleep(ms); };
  const SleepFn timer = [&clock](uint32_t ms) { clock.SleepMs(ms); };
  TickGranularity("GetTickCount", [] { return static_cast<uint32_t>(GetTickCount()); });
  TickGranularity("Win32Clock::NowMs", [&clock] { return clock.NowMs(); });
  for (const auto& [name, sleep] :
       {std::pair{"Sleep", plain}, std::pair{"waitable timer", timer}}) {
    SleepDurations(name, sleep);
    PollLoop(name, sleep, clock);
    Pacing(name, sleep, clock);
    Periodic(name, sleep, clock);
  }
  Modelled();
  return 0;
}
