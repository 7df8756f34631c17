// The Linux hidraw backend on this machine: an attach that finds no device.
#include <gtest/gtest.h>

#include <string>

#include "interface/library.h"
#include "platform/manual_clock.h"
#include "platform/openssl/openssl_crypto.h"
#include "platform/posix/hidraw_bus.h"
#include "support/fake_system.h"

namespace tarvex::testing {
namespace {

TEST(HidrawAttach, WithoutAMatchingDeviceNamesTheIds) {
  platform::ManualClock clock;
  FakeSystem system;
  platform::OpensslCrypto crypto;
  platform::Platform platform{clock, system, crypto,
                              [](const std::string&) { return platform::MakeHidrawBus(); }};
  Library library(platform);

  EXPECT_FALSE(library.link.AttachDevice());

  char text[config::LastError::kCapacity];
  library.lastError.Peek(text);
  EXPECT_STREQ(text, "no HID device with VID=1209 PID=1001 found");
  EXPECT_FALSE(library.link.IsOpen());
}

TEST(HidrawBus, ListsOnlyInterfacesWithIdsAndOpensNothingUnknown) {
  auto bus = platform::MakeHidrawBus();
  std::vector<platform::HidInterfaceInfo> interfaces;
  uint32_t error = 0;
  ASSERT_TRUE(bus->Enumerate(
      [&](const platform::HidInterfaceInfo& info) {
        interfaces.push_back(info);
        return platform::Visit::kNext;
      },
      error));
  for (const auto& info : interfaces) EXPECT_EQ(info.path.rfind("/dev/hidraw", 0), 0u);

  platform::OpenFailure failure;
  EXPECT_EQ(bus->Open("/nonexistent/hidraw", failure), nullptr);
  EXPECT_FALSE(failure.atEvents);
  EXPECT_NE(failure.error, 0u);
}

}  // namespace
}  // namespace tarvex::testing
