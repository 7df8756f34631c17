// Many threads on one device at once, with the real clock: writers and a reader, periodic
// workers, channels and filters changing, then a close. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/library_test_peer.h"
#include "support/periodic_list_test_peer.h"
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

// The request identifier of a message: its own for a transmit indication, and for a response
// the request's, whose two low bytes a 29-bit response swaps.
uint32_t RequestIdOf(const PASSTHRU_MSG& msg) {
  const uint32_t id = static_cast<uint32_t>(msg.Data[0]) << 24 |
                      static_cast<uint32_t>(msg.Data[1]) << 16 |
                      static_cast<uint32_t>(msg.Data[2]) << 8 | msg.Data[3];
  if (msg.RxStatus == 0x09) return id;
  return (id & 0xFFFF0000u) | (id & 0xFFu) << 8 | (id >> 8 & 0xFFu);
}

// The request identifiers of what a reader thread has taken so far, for the test to wait on: the
// threads are kept at work until what the checks look for has come, however slow the machine.
class Taken {
 public:
  void Note(const PASSTHRU_MSG* messages, uint32_t count) {
    {
      std::lock_guard lock(mutex_);
      for (uint32_t i = 0; i < count; ++i) ids_.insert(RequestIdOf(messages[i]));
    }
    changed_.notify_all();
  }
  // Waits (a bounded real time) until `done` holds for the identifiers taken; `done` is asked
  // again at every note and every few milliseconds, as it may look at more than the identifiers.
  bool Await(const std::function<bool(const std::set<uint32_t>&)>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock lock(mutex_);
    while (!done(ids_)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<uint32_t> ids_;
};

// The library on the virtual vehicle, with the host's clock.
class StressTest : public ::testing::Test {
 protected:
  HostClock clock_;
  FakeSystem system_;
  HostCrypto crypto_;
  std::shared_ptr<sim::VirtualVehicle> vehicle_ =
      std::make_shared<sim::VirtualVehicle>(crypto_, clock_);
  platform::Platform platform_{clock_, system_, crypto_, [this](const std::string&) {
                                 return compose::MakeVirtualBus(vehicle_);
                               }};
  Library lib_{platform_};
};

TEST_F(StressTest, ConcurrentUseKeepsEachRequestTogether) {
  system_.WriteIni("[HID]\nQueryPaceMs=0\n");
  uint32_t id = 0;
  ASSERT_EQ(lib_.PassThruOpen(nullptr, &id), TARVEX_OK);
  uint32_t channel = 0;
  ASSERT_EQ(lib_.PassThruConnect(1, 6, 0, 500000, &channel), TARVEX_OK);

  // Periodic workers on their own request identifiers (0x7E4..0x7E6, answers on 0x7EC..0x7EE).
  std::vector<uint32_t> periodicIds;
  for (uint32_t k = 0; k < 3; ++k) {
    const PASSTHRU_MSG msg = Mode1(k == 0 ? 0x0D : 0x00, 0x7E4 + k);
    uint32_t periodic = 0;
    ASSERT_EQ(lib_.PassThruStartPeriodicMsg(channel, &msg, &periodic, 5 + 3 * k), TARVEX_OK);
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
        EXPECT_EQ(lib_.PassThruWriteMsgs(channel, &msg, &n, 0), TARVEX_OK);
        // Spread the writes over a few hundred milliseconds, so the periodic workers run beside.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // Channels come and go beside the one in use.
  threads.emplace_back([&] {
    while (writing) {
      uint32_t extra = 0;
      if (lib_.PassThruConnect(1, 5, 0, 500000, &extra) == TARVEX_OK)
        lib_.PassThruDisconnect(extra);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Filters that pass everything come and go.
  threads.emplace_back([&] {
    while (writing) {
      PASSTHRU_MSG zero{};
      uint32_t filter = 0;
      if (lib_.PassThruStartMsgFilter(channel, 1, &zero, &zero, nullptr, &filter) == TARVEX_OK) {
        lib_.PassThruStopMsgFilter(channel, filter);
      }
      uint32_t volts = 0;
      lib_.PassThruIoctl(channel, TARVEX_IOCTL_READ_VBATT, nullptr, &volts);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // One reader takes everything, so the order of the queue can be checked.
  std::vector<PASSTHRU_MSG> received;
  Taken taken;
  std::thread reader([&] {
    std::vector<PASSTHRU_MSG> batch(16);
    while (writing) {
      uint32_t n = static_cast<uint32_t>(batch.size());
      if (lib_.PassThruReadMsgs(channel, batch.data(), &n, 50) == TARVEX_OK) {
        received.insert(received.end(), batch.begin(), batch.begin() + n);
        taken.Note(batch.data(), n);
      }
    }
  });

  threads[0].join();
  threads[1].join();
  // Every periodic message has gone out beside the writers by now, unless the machine is slow.
  EXPECT_TRUE(taken.Await([](const std::set<uint32_t>& ids) {
    return ids.count(0x7E4) != 0 && ids.count(0x7E5) != 0 && ids.count(0x7E6) != 0;
  }));
  for (uint32_t periodic : periodicIds)
    EXPECT_EQ(lib_.PassThruStopPeriodicMsg(channel, periodic), TARVEX_OK);
  writing = false;
  for (size_t t = 2; t < threads.size(); ++t) threads[t].join();
  reader.join();
  std::vector<PASSTHRU_MSG> rest(64);
  for (;;) {
    uint32_t n = static_cast<uint32_t>(rest.size());
    if (lib_.PassThruReadMsgs(channel, rest.data(), &n, 0) != TARVEX_OK) break;
    received.insert(received.end(), rest.begin(), rest.begin() + n);
  }
  EXPECT_EQ(lib_.PassThruClose(1), TARVEX_OK);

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

// 29-bit request identifiers that name the open they were sent in and their sender (a serial).
uint32_t TaggedId(uint32_t session, uint32_t serial) {
  return 0x18000000u | (session & 0x7u) << 20 | (serial & 0xFFFu) << 8 | 0xF1u;
}
uint32_t SessionOf(uint32_t requestId) {
  return requestId >> 20 & 0x7u;
}
uint32_t SerialOf(uint32_t requestId) {
  return requestId >> 8 & 0xFFFu;
}

// A thread that reports when it has ended, so the test can tell that it did within its bound
// instead of hanging on a join.
class BoundedThread {
 public:
  template <typename Body>
  explicit BoundedThread(Body body)
      : thread_([this, body]() mutable {
          body();
          std::lock_guard lock(mutex_);
          ended_ = true;
          changed_.notify_all();
        }) {}
  ~BoundedThread() {
    if (thread_.joinable()) thread_.join();
  }
  // Joins the thread; false if it had not ended within `bound`.
  bool JoinWithin(std::chrono::milliseconds bound) {
    bool ended = false;
    {
      std::unique_lock lock(mutex_);
      ended = changed_.wait_for(lock, bound, [&] { return ended_; });
    }
    thread_.join();
    return ended;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::thread thread_;
};

// After a stop (or a clear) returned, a marker request is written; no message of the stopped
// entries may come after the marker's messages.
struct Marker {
  uint32_t serial = 0;
  std::vector<uint32_t> stopped;
};

// Several opens one after another, each with application threads that write live requests, read
// with short timeouts, start and stop periodic messages, clear them all while others start, and a
// close while periodic workers run and a reader waits. Every thread ends within its bound,
// nothing of a stopped entry comes after its stop, and nothing of one open reaches the next.
TEST_F(StressTest, StopsClearsAndReopensUnderLoad) {
  // A short pace keeps live transactions holding the device, so clears wait for busy workers.
  system_.WriteIni("[HID]\nQueryPaceMs=2\n");
  using std::chrono::milliseconds;
  constexpr auto kThreadBound = milliseconds(10000);
  constexpr uint32_t kWriterSerial = 1;

  for (uint32_t session = 1; session <= 3; ++session) {
    SCOPED_TRACE(session);
    uint32_t id = 0;
    ASSERT_EQ(lib_.PassThruOpen(nullptr, &id), TARVEX_OK);
    uint32_t channel = 0;
    ASSERT_EQ(lib_.PassThruConnect(1, 6, 0, 500000, &channel), TARVEX_OK);

    std::atomic<uint32_t> nextSerial{kWriterSerial + 1};
    const auto request = [&](uint8_t pid, uint32_t serial) {
      return Mode1(pid, TaggedId(session, serial));
    };
    std::mutex registry;
    std::vector<uint32_t> running;  // serials of entries whose start has returned
    std::vector<Marker> markers;
    const auto writeMarker = [&](std::vector<uint32_t> stopped) {
      Marker marker{nextSerial++, std::move(stopped)};
      const PASSTHRU_MSG msg = request(0x00, marker.serial);
      uint32_t n = 1;
      EXPECT_EQ(lib_.PassThruWriteMsgs(channel, &msg, &n, 0), TARVEX_OK);
      std::lock_guard lock(registry);
      markers.push_back(std::move(marker));
    };
    const auto startPeriodic = [&](uint8_t pid, uint32_t interval) {
      const uint32_t serial = nextSerial++;
      const PASSTHRU_MSG msg = request(pid, serial);
      uint32_t periodic = 0;
      EXPECT_EQ(lib_.PassThruStartPeriodicMsg(channel, &msg, &periodic, interval), TARVEX_OK);
      std::lock_guard lock(registry);
      running.push_back(serial);
      return std::pair{periodic, serial};
    };

    // Periodic workers that are still running at the close: a live query and a built-in reply.
    startPeriodic(0x0D, 4);
    startPeriodic(0x00, 3);

    std::atomic<bool> working{true};
    std::vector<std::unique_ptr<BoundedThread>> threads;
    threads.push_back(std::make_unique<BoundedThread>([&] {
      const PASSTHRU_MSG msg = request(0x0D, kWriterSerial);
      while (working) {
        uint32_t n = 1;
        EXPECT_EQ(lib_.PassThruWriteMsgs(channel, &msg, &n, 0), TARVEX_OK);
        std::this_thread::sleep_for(milliseconds(1));
      }
    }));
    // Short-lived periodic messages, started and stopped over and over.
    threads.push_back(std::make_unique<BoundedThread>([&] {
      while (working) {
        const auto [periodic, serial] = startPeriodic(0x00, 1);
        std::this_thread::sleep_for(milliseconds(2));
        // 0x0F when a clear got to it first; that clear's own marker follows its end.
        const uint32_t rc = lib_.PassThruStopPeriodicMsg(channel, periodic);
        EXPECT_TRUE(rc == TARVEX_OK || rc == TARVEX_NO_PERIODIC) << rc;
        if (rc == TARVEX_OK) writeMarker({serial});
      }
    }));
    // Clears of every periodic message, while the thread above keeps starting new ones; each
    // clear is followed by a new live periodic message for the next one to wait for.
    threads.push_back(std::make_unique<BoundedThread>([&] {
      while (working) {
        std::vector<uint32_t> before;
        {
          std::lock_guard lock(registry);
          before = running;
        }
        EXPECT_EQ(lib_.PassThruIoctl(channel, TARVEX_IOCTL_CLEAR_PERIODIC_MSGS, nullptr, nullptr),
                  TARVEX_OK);
        writeMarker(std::move(before));
        startPeriodic(0x0D, 2);
        std::this_thread::sleep_for(milliseconds(10));
      }
    }));
    // One reader takes everything in queue order, with short timeouts, until the close.
    std::vector<PASSTHRU_MSG> received;
    Taken taken;
    BoundedThread reader([&] {
      std::vector<PASSTHRU_MSG> batch(16);
      for (uint32_t call = 0;; ++call) {
        const uint32_t timeout = 1 + call % 20;
        uint32_t n = static_cast<uint32_t>(batch.size());
        const auto start = std::chrono::steady_clock::now();
        const uint32_t rc = lib_.PassThruReadMsgs(channel, batch.data(), &n, timeout);
        // A liveness bound, far above any wait the read itself makes.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  milliseconds(timeout) + milliseconds(2000));
        if (rc == TARVEX_NOT_OPEN) break;
        if (rc == TARVEX_OK) {
          received.insert(received.end(), batch.begin(), batch.begin() + n);
          taken.Note(batch.data(), n);
        }
      }
    });

    std::this_thread::sleep_for(milliseconds(250));
    // The checks below need the writer's messages and a marker's among those read before the
    // close; a slow machine keeps the threads at work until they are.
    EXPECT_TRUE(taken.Await([&](const std::set<uint32_t>& ids) {
      std::vector<uint32_t> markerSerials;
      {
        std::lock_guard lock(registry);
        for (const Marker& marker : markers) markerSerials.push_back(marker.serial);
      }
      bool writer = false;
      bool marker = false;
      for (const uint32_t requestId : ids) {
        writer = writer || SerialOf(requestId) == kWriterSerial;
        for (const uint32_t serial : markerSerials) {
          marker = marker || SerialOf(requestId) == serial;
        }
      }
      return writer && marker;
    }));
    working = false;
    for (auto& thread : threads) EXPECT_TRUE(thread->JoinWithin(kThreadBound));
    // The close runs while the periodic workers still run and the reader still waits.
    std::this_thread::sleep_for(milliseconds(10));
    const auto closeStart = std::chrono::steady_clock::now();
    ASSERT_EQ(lib_.PassThruClose(1), TARVEX_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - closeStart, kThreadBound);
    EXPECT_TRUE(reader.JoinWithin(kThreadBound));
    EXPECT_EQ(interface::PeriodicListTestPeer::WorkersRunning(LibraryTestPeer::Periodics(lib_)), 0)
        << "a periodic worker outlived the close";

    ASSERT_FALSE(received.empty());
    std::map<uint32_t, size_t> lastOfSerial;  // the position of each sender's last message
    for (size_t i = 0; i < received.size(); ++i) {
      const uint32_t requestId = RequestIdOf(received[i]);
      ASSERT_EQ(SessionOf(requestId), session) << "a message of another open";
      lastOfSerial[SerialOf(requestId)] = i;
    }
    EXPECT_GT(lastOfSerial.count(kWriterSerial), 0u);
    size_t checked = 0;
    for (const Marker& marker : markers) {
      const auto at = lastOfSerial.find(marker.serial);
      if (at == lastOfSerial.end()) continue;  // still queued at the close
      ++checked;
      for (uint32_t stopped : marker.stopped) {
        const auto last = lastOfSerial.find(stopped);
        if (last != lastOfSerial.end()) {
          EXPECT_LT(last->second, at->second) << "entry " << stopped << " ran after its stop";
        }
      }
    }
    EXPECT_GT(checked, 0u);
  }
}

// The standard mode's transmit queue under load, over several opens: writers with Timeout 0,
// a short timeout and a long one, CLEAR_TX_BUFFER and a reader, then a close while they all
// run. Every call returns within its bound, each write's count stays within what it wrote, and
// nothing of one open reaches the next.
TEST_F(StressTest, StandardModeWritesRacingTheClose) {
  system_.WriteIni("[HID]\nQueryPaceMs=2\n[J2534]\nStandard=1\n");
  using std::chrono::milliseconds;
  constexpr auto kThreadBound = milliseconds(10000);
  for (uint32_t session = 1; session <= 3; ++session) {
    SCOPED_TRACE(session);
    uint32_t id = 0;
    ASSERT_EQ(lib_.PassThruOpen(nullptr, &id), TARVEX_OK);
    uint32_t channel = 0;
    ASSERT_EQ(lib_.PassThruConnect(1, 6, 0, 500000, &channel), TARVEX_OK);

    std::vector<std::unique_ptr<BoundedThread>> threads;
    for (const uint32_t timeout : {0u, 3u, 60000u}) {
      threads.push_back(std::make_unique<BoundedThread>([&, timeout] {
        const PASSTHRU_MSG messages[2] = {Mode1(0x0D, TaggedId(session, 1 + timeout % 7)),
                                          Mode1(0x00, TaggedId(session, 2 + timeout % 7))};
        for (;;) {
          uint32_t n = 2;
          const uint32_t rc = lib_.PassThruWriteMsgs(channel, messages, &n, timeout);
          if (rc == TARVEX_NOT_OPEN) break;
          EXPECT_TRUE(rc == TARVEX_OK || rc == ERR_BUFFER_FULL || rc == ERR_TIMEOUT) << rc;
          EXPECT_LE(n, 2u);
          if (rc != TARVEX_OK) std::this_thread::yield();
        }
      }));
    }
    threads.push_back(std::make_unique<BoundedThread>([&] {
      while (lib_.PassThruIoctl(channel, TARVEX_IOCTL_CLEAR_TX_BUFFER, nullptr, nullptr) ==
             TARVEX_OK) {
        std::this_thread::sleep_for(milliseconds(3));
      }
    }));
    std::vector<PASSTHRU_MSG> received;
    Taken taken;
    threads.push_back(std::make_unique<BoundedThread>([&] {
      std::vector<PASSTHRU_MSG> batch(16);
      for (uint32_t call = 0;; ++call) {
        uint32_t n = static_cast<uint32_t>(batch.size());
        const uint32_t rc = lib_.PassThruReadMsgs(channel, batch.data(), &n, 1 + call % 20);
        if (rc == TARVEX_NOT_OPEN) break;
        if (rc == TARVEX_OK) {
          received.insert(received.end(), batch.begin(), batch.begin() + n);
          taken.Note(batch.data(), n);
        }
      }
    }));

    std::this_thread::sleep_for(milliseconds(150));
    // The close comes once something was read: the open's messages are what the check below
    // looks at.
    EXPECT_TRUE(taken.Await([](const std::set<uint32_t>& ids) { return !ids.empty(); }));
    const auto closeStart = std::chrono::steady_clock::now();
    ASSERT_EQ(lib_.PassThruClose(1), TARVEX_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - closeStart, kThreadBound);
    for (auto& thread : threads) EXPECT_TRUE(thread->JoinWithin(kThreadBound));
    ASSERT_FALSE(received.empty());
    for (const PASSTHRU_MSG& msg : received) {
      ASSERT_EQ(SessionOf(RequestIdOf(msg)), session) << "a message of another open";
    }
  }
}

}  // namespace
}  // namespace tarvex::testing
