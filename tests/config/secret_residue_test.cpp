// The hex text of "MasterKeyHex" is erased wherever the configuration reading put it: no heap
// block freed while the settings are loaded still holds it (the file's text, a stream's buffer,
// the value), whether the key is accepted or refused.
#include <gtest/gtest.h>

#include <string>

#include "config/freed_memory_watch.h"
#include "config/settings.h"
#include "platform/manual_clock.h"
#include "support/fake_system.h"

namespace tarvex::config {
namespace {

using testing::FakeSystem;

TEST(SecretResidue, TheWatchSeesAFreedCopy) {
  const std::string needle = "5EC2E7A1B2C3D4E5F60718293A4B5C6D";
  testing::WatchFreedMemoryFor(needle);
  { const std::string copy = needle + needle; }
  EXPECT_GE(testing::StopWatchingFreedMemory(), 1u);
}

TEST(SecretResidue, MasterKeyHexLeavesNoCopyInFreedMemory) {
  const struct {
    std::string value;
    bool accepted;
  } cases[] = {
      {"5EC2E7A1B2C3D4E5F60718293A4B5C6D", true},
      {"5EC2E7A1B2C3D4E5F60718293A4B5C6D0", false},  // 33 characters
      {"5EC2E7A1B2C3D4E5F60718293A4B5Cg0", false},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    platform::ManualClock clock(1);
    TraceLog log(clock, system);
    Settings settings;
    // A few other keys around it, so the file is more than the key.
    system.WriteIni("[Serial]\nLog=1\n[HID]\nQueryPaceMs=5\n[Secure]\nMasterKeyHex=" + c.value +
                    "\nRequireSecure=1\n");

    // Made before the watch: freeing the needle itself would count.
    const std::string needle = c.value.substr(0, 31);
    testing::WatchFreedMemoryFor(needle);
    LoadConfiguration(system, settings, log);
    log.CloseLogFile();
    EXPECT_EQ(testing::StopWatchingFreedMemory(), 0u) << c.value;

    EXPECT_EQ(settings.MasterKeyFromIni, c.accepted) << c.value;
    EXPECT_EQ(settings.QueryPaceMs, 5u);
  }
}

}  // namespace
}  // namespace tarvex::config
