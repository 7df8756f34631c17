// Command transactions per second over the device link against the in-process virtual vehicle,
// with the real clock and no pacing: plain and secure, an answer in one report, and the VIN,
// whose answer takes more than one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "compose/virtual_bus.h"
#include "interface/library.h"
#include "platform/openssl/openssl_crypto.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_system.h"
#include "sim/virtual_vehicle.h"
#include "support/library_test_peer.h"

namespace tarvex {
namespace {

// A Library whose link is attached to its own vehicle, as PassThruOpen leaves it, with the
// device I/O lock in place.
struct LinkRig {
  explicit LinkRig(bool secure)
      : vehicle(std::make_shared<sim::VirtualVehicle>(crypto, clock)),
        platform{clock, system, crypto,
                 [this](const std::string&) { return compose::MakeVirtualBus(vehicle); }},
        library(platform) {
    config::Settings& settings = LibraryTestPeer::Settings(library);
    settings.SecureEnabled = secure;
    settings.RequireSecure = true;
    settings.QueryPaceMs = 0;
    LibraryTestPeer::IoGate(library).Enable();
    std::string answer;
    link::HidLink& link = LibraryTestPeer::Link(library);
    attached = link.AttachDevice() && link.RunCommand("ATE0", 500, answer);
  }

  platform::PosixClock clock;
  platform::PosixSystem system;
  platform::OpensslCrypto crypto;
  std::shared_ptr<sim::VirtualVehicle> vehicle;
  platform::Platform platform;
  Library library;
  bool attached = false;
};

void RunCommands(benchmark::State& state, bool secure, const std::string& command) {
  LinkRig rig(secure);
  if (!rig.attached) {
    state.SkipWithError("attach failed");
    return;
  }
  std::string answer;
  for (auto _ : state) {
    if (!LibraryTestPeer::Link(rig.library).RunCommand(command, 1000, answer)) {
      state.SkipWithError("no answer");
      break;
    }
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CommandPlain(benchmark::State& state) {
  RunCommands(state, false, "010D");
}
void BM_CommandSecure(benchmark::State& state) {
  RunCommands(state, true, "010D");
}
void BM_VinPlain(benchmark::State& state) {
  RunCommands(state, false, "0902");
}
void BM_VinSecure(benchmark::State& state) {
  RunCommands(state, true, "0902");
}

BENCHMARK(BM_CommandPlain)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CommandSecure)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VinPlain)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VinSecure)->UseRealTime()->MinTime(1.0);

// The attach itself: open, handshake (with its drain polls) and the reset command.
void BM_AttachSecure(benchmark::State& state) {
  for (auto _ : state) {
    LinkRig rig(true);
    if (!rig.attached) {
      state.SkipWithError("attach failed");
      break;
    }
  }
}
BENCHMARK(BM_AttachSecure)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tarvex

BENCHMARK_MAIN();
