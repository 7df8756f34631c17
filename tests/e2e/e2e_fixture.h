// A Library on the virtual vehicle, driven through its fourteen J2534 functions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compose/virtual_bus.h"
#include "interface/library.h"
#include "platform/manual_clock.h"
#include "sim/virtual_vehicle.h"
#include "support/fake_system.h"
#include "support/library_test_peer.h"
#include "support/receive_queues_test_peer.h"
#include "support/virtual_rig.h"  // HostCrypto

namespace tarvex::testing {

inline PASSTHRU_MSG CanMsg(uint32_t canId, const std::vector<uint8_t>& payload,
                           uint32_t protocol = TARVEX_PROTOCOL_ISO15765) {
  PASSTHRU_MSG msg{};
  msg.ProtocolID = protocol;
  msg.Data[0] = static_cast<uint8_t>(canId >> 24);
  msg.Data[1] = static_cast<uint8_t>(canId >> 16);
  msg.Data[2] = static_cast<uint8_t>(canId >> 8);
  msg.Data[3] = static_cast<uint8_t>(canId);
  if (!payload.empty()) std::memcpy(msg.Data + 4, payload.data(), payload.size());
  msg.DataSize = static_cast<uint32_t>(4 + payload.size());
  return msg;
}

// The functional request "02 01 pid" on 0x7DF.
inline PASSTHRU_MSG Mode1(uint8_t pid, uint32_t canId = 0x7DF) {
  return CanMsg(canId, {0x02, 0x01, pid});
}

inline std::vector<uint8_t> DataOf(const PASSTHRU_MSG& msg) {
  return {msg.Data, msg.Data + msg.DataSize};
}

class LibraryTest : public ::testing::Test {
 protected:
  explicit LibraryTest(bool blockingClock = false)
      : clock_(1000000, blockingClock),
        vehicle_(std::make_shared<sim::VirtualVehicle>(crypto_, clock_)),
        platform_{clock_, system_, crypto_,
                  [this](const std::string&) { return compose::MakeVirtualBus(vehicle_); }},
        lib_(std::make_unique<Library>(platform_)) {
    // No pacing, and the log on, unless a test writes its own INI file.
    system_.WriteIni("[Serial]\nLog=1\n[HID]\nQueryPaceMs=0\n");
  }

  // The receive queues, looked at under their lock.
  interface::ReceiveQueues& Queues() {
    return LibraryTestPeer::Queues(*lib_);
  }
  size_t RxQueued() { return interface::ReceiveQueuesTestPeer::RxSize(Queues()); }
  size_t HoldQueued() { return interface::ReceiveQueuesTestPeer::HoldSize(Queues()); }

  uint32_t Open() {
    uint32_t id = 0;
    const uint32_t rc = lib_->PassThruOpen(nullptr, &id);
    EXPECT_EQ(rc, TARVEX_OK);
    return id;
  }

  uint32_t Connect(uint32_t protocol = TARVEX_PROTOCOL_ISO15765) {
    uint32_t channel = 0;
    EXPECT_EQ(lib_->PassThruConnect(1, protocol, 0, 500000, &channel), TARVEX_OK);
    return channel;
  }

  uint32_t Write(uint32_t channel, const PASSTHRU_MSG& msg) {
    uint32_t n = 1;
    return lib_->PassThruWriteMsgs(channel, &msg, &n, 0);
  }

  // Everything queued now (timeout 0).
  std::vector<PASSTHRU_MSG> ReadAll(uint32_t channel) {
    std::vector<PASSTHRU_MSG> out(64);
    uint32_t n = static_cast<uint32_t>(out.size());
    lib_->PassThruReadMsgs(channel, out.data(), &n, 0);
    out.resize(n);
    return out;
  }

  uint32_t ReadVbatt(uint32_t channel, uint32_t* volts = nullptr) {
    uint32_t v = 0;
    return lib_->PassThruIoctl(channel, TARVEX_IOCTL_READ_VBATT, nullptr, volts ? volts : &v);
  }

  uint32_t AddFilter(uint32_t channel, uint32_t type, uint32_t mask, uint32_t pattern,
                     uint32_t* id = nullptr) {
    const PASSTHRU_MSG maskMsg = CanMsg(mask, {});
    const PASSTHRU_MSG patternMsg = CanMsg(pattern, {});
    uint32_t filterId = 0;
    return lib_->PassThruStartMsgFilter(channel, type, &maskMsg, &patternMsg, nullptr,
                                        id ? id : &filterId);
  }

  std::string LastError() {
    char text[80];
    lib_->PassThruGetLastError(text);
    return text;
  }

  std::string Log() { return system_.ReadLog(); }

  platform::ManualClock clock_;
  FakeSystem system_;
  HostCrypto crypto_;
  std::shared_ptr<sim::VirtualVehicle> vehicle_;
  platform::Platform platform_;
  std::unique_ptr<Library> lib_;
};

}  // namespace tarvex::testing
