// Many threads on one device at once, with the real clock: writers and a reader, periodic
// workers, channels and filters changing, then a close. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#ifdef _WIN32
#include "platform/win32/win32_clock.h"
#else
#include "platform/posix/posix_clock.h"
#endif

namespace tarvex::testing {
namespace {

#ifdef _WIN32
using HostClock = platform::Win32Clock;
#else
using HostClock = platform::PosixClock;
#endif

TEST(StressTest, ConcurrentUseKeepsEachRequestTogether) {
  HostClock clock;
  FakeSystem system;
  HostCrypto crypto;
  auto vehicle = std::make_shared<sim::VirtualVehicle>(crypto, clock);
  platform::Platform platform{
      clock, system, crypto, [&](const std::string&) { return platform::MakeVirtualBus(vehicle); }};
  Library lib(platform);
  system.WriteIni("[HID]\nQueryPaceMs=0\n");
  uint32_t id = 0;
  ASSERT_EQ(lib.PassThruOpen(nullptr, &id), TARVEX_OK);
  uint32_t channel = 0;
  ASSERT_EQ(lib.PassThruConnect(1, 6, 0, 500000, &channel), TARVEX_OK);

  // Periodic workers on their own request identifiers (0x7E4..0x7E6, answers on 0x7EC..0x7EE).
  std::vector<uint32_t> periodicIds;
  for (uint32_t k = 0; k < 3; ++k) {
    const PASSTHRU_MSG msg = Mode1(k == 0 ? 0x0D : 0x00, 0x7E4 + k);
    uint32_t periodic = 0;
    ASSERT_EQ(lib.PassThruStartPeriodicMsg(channel, &msg, &periodic, 5 + 3 * k), TARVEX_OK);
    periodicIds.push_back(periodic);
  }

  constexpr int kRequestsPerWriter = 150;
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  // Two writers, each on its own identifier (0x7E0, 0x7E1) and PIDs with and without the device.
  for (uint32_t w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRequestsPerWriter; ++i) {
        const PASSTHRU_MSG msg = Mode1(i % 2 ? 0x0C : 0x20, 0x7E0 + w);
        uint32_t n = 1;
        EXPECT_EQ(lib.PassThruWriteMsgs(channel, &msg, &n, 0), TARVEX_OK);
        // Spread the writes over a few hundred milliseconds, so the periodic workers run beside.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // Channels come and go beside the one in use.
  threads.emplace_back([&] {
    while (writing) {
      uint32_t extra = 0;
      if (lib.PassThruConnect(1, 5, 0, 500000, &extra) == TARVEX_OK) lib.PassThruDisconnect(extra);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Filters that pass everything come and go.
  threads.emplace_back([&] {
    while (writing) {
      PASSTHRU_MSG zero{};
      uint32_t filter = 0;
      if (lib.PassThruStartMsgFilter(channel, 1, &zero, &zero, nullptr, &filter) == TARVEX_OK) {
        lib.PassThruStopMsgFilter(channel, filter);
      }
      uint32_t volts = 0;
      lib.PassThruIoctl(channel, TARVEX_IOCTL_READ_VBATT, nullptr, &volts);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // One reader takes everything, so the order of the queue can be checked.
  std::vector<PASSTHRU_MSG> received;
  std::thread reader([&] {
    std::vector<PASSTHRU_MSG> batch(16);
    while (writing) {
      uint32_t n = static_cast<uint32_t>(batch.size());
      if (lib.PassThruReadMsgs(channel, batch.data(), &n, 50) == TARVEX_OK) {
        received.insert(received.end(), batch.begin(), batch.begin() + n);
      }
    }
  });

  threads[0].join();
  threads[1].join();
  for (uint32_t periodic : periodicIds)
    EXPECT_EQ(lib.PassThruStopPeriodicMsg(channel, periodic), TARVEX_OK);
  writing = false;
  for (size_t t = 2; t < threads.size(); ++t) threads[t].join();
  reader.join();
  std::vector<PASSTHRU_MSG> rest(64);
  for (;;) {
    uint32_t n = static_cast<uint32_t>(rest.size());
    if (lib.PassThruReadMsgs(channel, rest.data(), &n, 0) != TARVEX_OK) break;
    received.insert(received.end(), rest.begin(), rest.begin() + n);
  }
  EXPECT_EQ(lib.PassThruClose(1), TARVEX_OK);

  // Every transmit indication is followed at once by its own response (or, for a held frame
  // released by READ_VBATT, frames come on their own); nothing is duplicated.
  std::map<uint32_t, int> indications, responses;
  for (size_t i = 0; i < received.size(); ++i) {
    const auto& msg = received[i];
    const uint32_t can = static_cast<uint32_t>(msg.Data[2]) << 8 | msg.Data[3];
    if (msg.RxStatus == 0x09) {
      ++indications[can];
      ASSERT_LT(i + 1, received.size());
      const auto& next = received[i + 1];
      const uint32_t nextCan = static_cast<uint32_t>(next.Data[2]) << 8 | next.Data[3];
      EXPECT_EQ(next.RxStatus, 0u);
      EXPECT_EQ(nextCan, can ^ 0x008u) << "a request's messages were split";
      ++responses[nextCan];
      ++i;
    }
  }
  EXPECT_EQ(indications[0x7E0], kRequestsPerWriter);
  EXPECT_EQ(indications[0x7E1], kRequestsPerWriter);
  EXPECT_EQ(responses[0x7E8], kRequestsPerWriter);
  EXPECT_EQ(responses[0x7E9], kRequestsPerWriter);
  EXPECT_GT(indications[0x7E4], 0);
  EXPECT_GT(indications[0x7E5], 0);
  EXPECT_GT(indications[0x7E6], 0);
}

}  // namespace
}  // namespace tarvex::testing
