// Exceptions stay inside the library: an exported call that meets one answers 0x0C with a text,
// and a periodic worker that meets one stops its own entry only.
#include <chrono>
#include <new>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "interface/export_guard.h"

namespace tarvex::testing {
namespace {

constexpr uint8_t kThrowingPid = 0x05;

// Runs out of memory whenever it is asked for one PID.
class ThrowingModel final : public sim::VehicleModel {
 public:
  bool Answer(uint8_t mode, uint8_t pid, uint32_t, std::vector<uint8_t>& data) override {
    if (mode == 1 && pid == kThrowingPid) throw std::bad_alloc();
    data = {0x32};
    return true;
  }
};

class FaultTest : public LibraryTest {
 protected:
  void SetUp() override {
    // Plain text: a vehicle whose model throws halfway through a secure record leaves its record
    // numbers behind, which would drop the link and blur what these tests look at.
    system_.WriteIni("[Serial]\nLog=1\n[HID]\nQueryPaceMs=0\n[Secure]\nEnabled=0\n");
    vehicle_->SetModel(std::make_shared<ThrowingModel>());
    Open();
    channel_ = Connect();
  }
  uint32_t channel_ = 0;
};

TEST_F(FaultTest, AnExportedCallThatMeetsAnExceptionAnswersDeviceFailure) {
  const PASSTHRU_MSG request = Mode1(kThrowingPid);
  uint32_t n = 1;
  EXPECT_EQ(
      interface::GuardedCall(*lib_, "PassThruWriteMsgs",
                             [&] { return lib_->PassThruWriteMsgs(channel_, &request, &n, 0); }),
      TARVEX_DEVICE_FAILED);
  EXPECT_EQ(LastError(), "Tarvex_Vehicle_Speed: PassThruWriteMsgs failed (out of memory)");
  EXPECT_NE(Log().find("[fault] PassThruWriteMsgs failed (out of memory)\n"), std::string::npos);

  // Nothing stays taken: the next request goes through the device as usual.
  EXPECT_EQ(Write(channel_, Mode1(0x0D)), TARVEX_OK);
  EXPECT_EQ(ReadAll(channel_).size(), 2u);
}

TEST_F(FaultTest, AWorkerThatMeetsAnExceptionStopsOnlyItsEntry) {
  // The clock here runs as fast as the workers sleep.
  const PASSTHRU_MSG faulty = Mode1(kThrowingPid);
  const PASSTHRU_MSG healthy = Mode1(0x00);
  uint32_t faultyId = 0;
  uint32_t healthyId = 0;
  ASSERT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &faulty, &faultyId, 10), TARVEX_OK);
  ASSERT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &healthy, &healthyId, 10), TARVEX_OK);

  const std::string stopped =
      "[periodic] id=" + std::to_string(faultyId) + " stopped: out of memory\n";
  for (int i = 0; i < 10000 && Log().find(stopped) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(Log().find(stopped), std::string::npos);

  // The other entry keeps queueing.
  lib_->PassThruIoctl(channel_, TARVEX_IOCTL_CLEAR_RX_BUFFER, nullptr, nullptr);
  bool queued = false;
  for (int i = 0; i < 10000 && !queued; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queued = RxQueued() > 0;
  }
  EXPECT_TRUE(queued);

  // The stopped entry is still listed until stopped; its worker has ended.
  EXPECT_EQ(lib_->PassThruStopPeriodicMsg(channel_, faultyId), TARVEX_OK);
  EXPECT_EQ(lib_->PassThruStopPeriodicMsg(channel_, healthyId), TARVEX_OK);
}

}  // namespace
}  // namespace tarvex::testing
