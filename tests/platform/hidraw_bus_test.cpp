// The Linux hidraw backend on a stand-in sysfs tree, with socket-pair nodes for devices.
#include "platform/posix/hidraw_bus.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_clock.h"
#include "support/hidraw_stand_in.h"

namespace tarvex::testing {
namespace {

using platform::HidDevice;
using platform::IoResult;
using platform::IoStatus;
using platform::kInputReportSize;
using platform::kOutputReportSize;

// `bytes`, then zeros up to `size`.
Bytes Padded(Bytes bytes, size_t size) {
  // Shorter input gains zeros at the end; input longer than size is cut to it.
  bytes.resize(size, 0);
  return bytes;
}

// An output report as the device end receives it: byte 0 stays zero, byte 1 holds the text length,
// the text starts at byte 2 and the rest stays zero.
struct OutputReport {
  uint8_t bytes[kOutputReportSize] = {};
  explicit OutputReport(const std::string& text) {
    bytes[1] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes + 2);
  }
  // The whole report, padding included, which is what the node must receive for each write.
  Bytes AsBytes() const { return Bytes(bytes, bytes + sizeof bytes); }
};

IoResult Read(HidDevice& device, Bytes& got, uint32_t timeoutMs = 5000) {
  uint8_t report[kInputReportSize] = {};
  const IoResult result = device.ReadReport(report, timeoutMs);
  // Only bytes of a successful read are kept; on timeout or failure got is empty, so no stale
  // contents reach a comparison.
  got.assign(report, report + (result.status == IoStatus::kOk ? result.got : 0));
  return result;
}

// Every interface the bus lists, in its order.
bool EnumerateAll(platform::HidBus& bus, std::vector<platform::HidInterfaceInfo>& interfaces,
                  uint32_t& error) {
  interfaces.clear();
  // Clearing first matters: a caller may pass a vector that already holds entries, as the
  // missing-class test does with one.
  return bus.Enumerate(
      [&](const platform::HidInterfaceInfo& info) {
        interfaces.push_back(info);
        // kNext for each interface, so the whole list is gathered rather than stopping at the
        // first.
        return platform::Visit::kNext;
      },
      error);
}

size_t OpenDescriptors() {
  size_t count = 0;
  // The directory iterator holds a descriptor of its own while counting, but it does so on every
  // call, so counts taken at two moments still compare fairly.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

std::string Describe(const IoResult& result) {
  // Status as its number, then error and flags, for readable failure messages in the tests'
  // streams.
  return "status " + std::to_string(static_cast<int>(result.status)) + " error " +
         std::to_string(result.error) + (result.deviceGone ? " gone" : "") +
         (result.refusedAtOnce ? " at once" : "");
}

// Our device, added as hidraw0 and opened on a bus of its own.
struct OpenedDevice {
  StandInNode& node;
  std::unique_ptr<platform::HidBus> bus;
  std::unique_ptr<HidDevice> device;  // null when the open failed
};

// `clock` null: the bus waits on the real clock.
OpenedDevice OpenOurDevice(HidrawStandIn& standIn, platform::Clock* clock = nullptr) {
  // Always adds hidraw0 with ids 0x1209 and 0x1001 and builds a separate bus over it; the node
  // reference lets tests send to and receive from the device end.
  StandInNode& node = standIn.AddDevice("hidraw0", 0x1209, 0x1001);
  auto bus = platform::MakeHidrawBus(standIn.Seam(clock));
  platform::OpenFailure failure;
  auto device = bus->Open(standIn.NodePath("hidraw0"), failure);
  // EXPECT rather than ASSERT, since ASSERT cannot return a value from this helper; callers ASSERT
  // on the device themselves.
  EXPECT_NE(device, nullptr) << "error " << failure.error;
  // Members are destroyed in reverse order, so the device closes before its bus goes away.
  return {node, std::move(bus), std::move(device)};
}

class HidrawBusTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::HidBus> Bus(platform::Clock* clock = nullptr) {
    // Each call builds a new bus over the fixture's sysfs tree.
    return platform::MakeHidrawBus(standIn.Seam(clock));
  }

  std::unique_ptr<HidDevice> OpenDevice(platform::HidBus& bus, const std::string& name) {
    platform::OpenFailure failure;
    std::unique_ptr<HidDevice> device = bus.Open(standIn.NodePath(name), failure);
    EXPECT_NE(device, nullptr) << "error " << failure.error;
    return device;
  }

  HidrawStandIn standIn;
};

TEST_F(HidrawBusTest, ListsTheInterfacesWithIdsThatOpenInNumericOrder) {
  // The nodes with ids are added out of order; the list must come back as hidraw0, hidraw2,
  // hidraw10, which is numeric order, whereas string order would put hidraw10 before hidraw2.
  standIn.AddDevice("hidraw10", 0x1209, 0x1001);
  standIn.AddDevice("hidraw2", 0x1209, 0x1001);
  standIn.AddDevice("hidraw0", 0x046D, 0xC52B);  // another vendor's device is listed too
  standIn.AddDevice("hidraw4", 0x1209, 0x1001);
  standIn.FailOpen("hidraw4", EACCES);  // kept for the system: skipped without a word
  standIn.AddInterface("hidraw1", "HID_ID=0003:00001209\n");
  standIn.AddInterface("hidraw3", "");
  standIn.AddInterface("hidraw6", "HID_ID=0003:00011209:00001001\n");  // more than 16 bits
  // The HID_ID line is cut at the size limit: "...:0000100" must not pass for product 0100.
  const std::string cutLine = "HID_ID=0003:00001209:0000100";
  // Worked sizes: cutLine is 28 characters and the filler is 4096 - 28 = 4068 bytes, so the two
  // fill exactly 4096 bytes and the closing "1\n" lies past them.
  const std::string filler = "HID_NAME=" + std::string(4096 - cutLine.size() - 10, 'x') + "\n";
  standIn.AddInterface("hidraw7", filler + cutLine + "1\n");
  std::filesystem::create_directories(standIn.ClassDir() + "/hidraw8");  // no uevent at all
  // Names the kernel never gives, each with a good uevent and a node that would open.
  for (const char* name :
       {"hidraw007", "hidrawX", "hidraw", "hidraw-1", "hidraw1234567890", "input3"}) {
    standIn.AddDevice(name, 0x1209, 0x1001);
  }

  auto bus = Bus();
  std::vector<platform::HidInterfaceInfo> interfaces;
  uint32_t error = 0;
  ASSERT_TRUE(EnumerateAll(*bus, interfaces, error));
  // hidraw4 is absent because its open fails; hidraw1, hidraw3, hidraw6, hidraw7 and hidraw8 have
  // no usable HID_ID, and the odd names are not taken as hidraw nodes.
  const struct {
    const char* name;
    uint16_t vendorId, productId;
  } expected[] = {
      {"hidraw0", 0x046D, 0xC52B}, {"hidraw2", 0x1209, 0x1001}, {"hidraw10", 0x1209, 0x1001}};
  ASSERT_EQ(interfaces.size(), std::size(expected));
  for (size_t i = 0; i < interfaces.size(); ++i) {
    EXPECT_EQ(interfaces[i].path, standIn.NodePath(expected[i].name));
    EXPECT_EQ(interfaces[i].vendorId, expected[i].vendorId) << i;
    EXPECT_EQ(interfaces[i].productId, expected[i].productId) << i;
  }
  // Only interfaces with ids were probe-opened, each once, for reading and writing.
  std::vector<std::string> probed;
  // Opens records the path and flags of every open the node layer saw, failed ones included;
  // O_ACCMODE isolates the access mode.
  for (const auto& [path, flags] : standIn.Opens()) {
    probed.push_back(path);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR) << path;
  }
  // hidraw4 appears here though not in the list: it is probed, and the EACCES from that open is
  // what leaves it out.
  const std::vector<std::string> expectedProbes = {
      standIn.NodePath("hidraw0"), standIn.NodePath("hidraw2"), standIn.NodePath("hidraw4"),
      standIn.NodePath("hidraw10")};
  EXPECT_EQ(probed, expectedProbes);
}

TEST_F(HidrawBusTest, AVisitorThatStopsEndsTheProbeOpens) {
  standIn.AddDevice("hidraw0", 0x046D, 0xC52B);
  standIn.AddDevice("hidraw1", 0x1209, 0x1001);
  standIn.AddDevice("hidraw2", 0x1209, 0x1001);
  auto bus = Bus();
  uint32_t error = 0;
  std::vector<std::string> visited;
  // The visitor stops at the first interface with vendor 0x1209, so hidraw2 is neither visited nor
  // opened: each probe-open happens only when the walk reaches that interface.
  ASSERT_TRUE(bus->Enumerate(
      [&](const platform::HidInterfaceInfo& info) {
        visited.push_back(info.path);
        return info.vendorId == 0x1209 ? platform::Visit::kStop : platform::Visit::kNext;
      },
      error));
  const std::vector<std::string> expected = {standIn.NodePath("hidraw0"),
                                             standIn.NodePath("hidraw1")};
  EXPECT_EQ(visited, expected);
  std::vector<std::string> probed;
  for (const auto& [path, flags] : standIn.Opens()) probed.push_back(path);
  EXPECT_EQ(probed, expected);
}

TEST_F(HidrawBusTest, WithoutTheClassThereAreNoInterfaces) {
  // Two class directories that cannot be walked: one that does not exist and one path naming a
  // file rather than a directory.
  for (const std::string& classDir :
       {standIn.ClassDir() + "/missing", standIn.ClassDir() + "/hidraw0/device/uevent"}) {
    standIn.AddDevice("hidraw0", 0x1209, 0x1001);
    platform::HidrawSeam seam = standIn.Seam();
    seam.classDir = classDir;
    auto bus = platform::MakeHidrawBus(seam);
    // Starts with one entry so the check also proves EnumerateAll empties the vector.
    std::vector<platform::HidInterfaceInfo> interfaces(1);
    uint32_t error = 0;
    EXPECT_TRUE(EnumerateAll(*bus, interfaces, error)) << classDir;
    EXPECT_TRUE(interfaces.empty()) << classDir;
    // A missing class is not an error: success, nothing listed and error left 0.
    EXPECT_EQ(error, 0u) << classDir;
  }
}

TEST_F(HidrawBusTest, OpenFailsWithTheSystemErrorAndKeepsNothingOpen) {
  standIn.AddDevice("hidraw0", 0x1209, 0x1001);
  auto bus = Bus();
  const size_t descriptors = OpenDescriptors();
  for (const int error : {ENOENT, EACCES, EBUSY}) {
    standIn.FailOpen("hidraw0", error);
    platform::OpenFailure failure;
    // Each injected errno comes back unchanged as the failure's error, not mapped to another code.
    EXPECT_EQ(bus->Open(standIn.NodePath("hidraw0"), failure), nullptr);
    EXPECT_FALSE(failure.atEvents);
    EXPECT_EQ(failure.error, static_cast<uint32_t>(error));
  }
  // Error 0 removes the open fault so the next open succeeds.
  standIn.FailOpen("hidraw0", 0);
  {
    auto device = OpenDevice(*bus, "hidraw0");
    // Four opens: the three failed attempts and this one, so no failed open was retried.
    ASSERT_EQ(standIn.Opens().size(), 4u);
    // The device node is opened non-blocking; reads and writes do their waiting in poll instead.
    EXPECT_NE(standIn.Opens().back().second & O_NONBLOCK, 0);
    EXPECT_GT(OpenDescriptors(), descriptors);
  }
  // Once the device is destroyed at the end of the block the count returns to its start, so
  // neither the failed opens nor the closed device leave a descriptor behind.
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(HidrawBusTest, ReadsTakeOneWholeReportPerCall) {
  auto ours = OpenOurDevice(standIn);
  ASSERT_NE(ours.device, nullptr);
  const Bytes withId = Padded({0x00, 0x03, 'O', 'K', '>'}, 65);
  const Bytes withoutId = Padded({0x03, 'O', 'K', '>'}, 64);
  const Bytes oversized(80, 0xAA);
  const Bytes tiny = {0x01};
  // Four reports queued at once: 65 bytes with a leading id byte, 64 without, an 80-byte one and a
  // single byte.
  for (const Bytes& report : {withId, withoutId, oversized, tiny}) ours.node.Send(report);
  // Each read returns one report exactly as sent, except that the 80-byte one arrives cut to
  // kInputReportSize; no two reports merge into one read.
  const Bytes expected[] = {withId, withoutId, Bytes(kInputReportSize, 0xAA), tiny};
  for (const Bytes& report : expected) {
    Bytes got;
    const IoResult result = Read(*ours.device, got);
    ASSERT_EQ(result.status, IoStatus::kOk);
    EXPECT_EQ(result.got, report.size());
    EXPECT_EQ(got, report);
  }
}

TEST_F(HidrawBusTest, AReadWithNothingToTakeWaitsItsBoundAndDeliversNothing) {
  platform::ManualClock clock;
  auto ours = OpenOurDevice(standIn, &clock);
  ASSERT_NE(ours.device, nullptr);
  // Clearing the records from the open leaves only this read's poll calls to check.
  standIn.ClearRecords();
  uint8_t report[kInputReportSize];
  // The buffer starts as 0xEE everywhere so the check below shows a timed-out read zeroes all of
  // it.
  std::fill(std::begin(report), std::end(report), 0xEE);
  EXPECT_EQ(ours.device->ReadReport(report, 50).status, IoStatus::kTimeout);
  // One poll with the whole 50 ms, not a series of shorter waits.
  EXPECT_EQ(standIn.NodePollTimeouts(), std::vector<int>{50});
  EXPECT_EQ(Bytes(report, report + sizeof report), Bytes(kInputReportSize, 0));
}

TEST_F(HidrawBusTest, InterruptEndsTheNextReadAndOnlyThat) {
  auto ours = OpenOurDevice(standIn);
  ASSERT_NE(ours.device, nullptr);
  ours.device->Interrupt();
  ours.device->Interrupt();  // twice before a read still ends only one read
  Bytes got;
  standIn.ClearRecords();
  // Without the pending interrupt this read would wait its UINT32_MAX bound; it ends as a timeout
  // instead.
  EXPECT_EQ(Read(*ours.device, got, UINT32_MAX).status, IoStatus::kTimeout);
  // The longest wait is still a wait with an end for poll, not a negative "for ever".
  EXPECT_EQ(standIn.NodePollTimeouts(), std::vector<int>{INT_MAX});
  ours.node.Send({0x01, 'x'});
  // The second interrupt left nothing pending: this read waits and gets the report.
  EXPECT_EQ(Read(*ours.device, got).status, IoStatus::kOk);
  EXPECT_EQ(got, (Bytes{0x01, 'x'}));
}

TEST_F(HidrawBusTest, InterruptEndsAReadInProgress) {
  auto ours = OpenOurDevice(standIn);
  ASSERT_NE(ours.device, nullptr);
  auto reader = std::async(std::launch::async, [&] {
    Bytes got;
    return Read(*ours.device, got, 60000).status;
  });
  // Interrupt until the reader returns: one that lands before its read starts ends it as well.
  while (reader.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    ours.device->Interrupt();
  }
  // An interrupted read reports a timeout, not a failure.
  EXPECT_EQ(reader.get(), IoStatus::kTimeout);
  ours.node.Send({0x02, 'o', 'k'});
  Bytes got;
  // However many interrupts the loop sent, the next read still takes the report.
  EXPECT_EQ(Read(*ours.device, got).status, IoStatus::kOk);
  EXPECT_EQ(got, (Bytes{0x02, 'o', 'k'}));
}

TEST_F(HidrawBusTest, EachWriteIsOneWholeReportInOrder) {
  auto ours = OpenOurDevice(standIn);
  ASSERT_NE(ours.device, nullptr);
  const OutputReport first("ATZ\r");
  const OutputReport second(std::string(63, 'x'));
  EXPECT_EQ(ours.device->WriteReport(first.bytes, 2000).status, IoStatus::kOk);
  EXPECT_EQ(ours.device->WriteReport(second.bytes, 2000).status, IoStatus::kOk);
  EXPECT_EQ(ours.node.Receive(), first.AsBytes());
  EXPECT_EQ(ours.node.Receive(), second.AsBytes());
  // A zero wait finding nothing shows no extra report was sent.
  EXPECT_EQ(ours.node.Receive(0), std::nullopt);
}

// Every way the node says the device has left: that call fails with deviceGone, and every later
// read and write fails at once with the same code, without reaching the node.
TEST(HidrawDeviceGone, EveryCodeFailsThisCallAndEveryLaterOneAtOnce) {
  enum class Call { kRead, kWrite };
  // atOnce is what the failing call itself must report as refusedAtOnce: false where poll reported
  // the fault, true where the read or write call did; an unplug gives EIO on read but ENODEV on
  // write, and POLLNVAL maps to EBADF while the other poll events map to ENODEV.
  const struct {
    const char* what;
    std::function<void(HidrawStandIn&)> fault;
    Call call;
    int error;
    bool atOnce;
  } cases[] = {
      {"read ENODEV", [](HidrawStandIn& s) { s.FailReads(ENODEV); }, Call::kRead, ENODEV, true},
      {"read EIO", [](HidrawStandIn& s) { s.FailReads(EIO); }, Call::kRead, EIO, true},
      {"read EPIPE", [](HidrawStandIn& s) { s.FailReads(EPIPE); }, Call::kRead, EPIPE, true},
      {"read ESHUTDOWN", [](HidrawStandIn& s) { s.FailReads(ESHUTDOWN); }, Call::kRead, ESHUTDOWN,
       true},
      {"read ENXIO", [](HidrawStandIn& s) { s.FailReads(ENXIO); }, Call::kRead, ENXIO, true},
      {"read EBADF", [](HidrawStandIn& s) { s.FailReads(EBADF); }, Call::kRead, EBADF, true},
      {"poll POLLHUP", [](HidrawStandIn& s) { s.ReportPollEvents(POLLHUP); }, Call::kRead, ENODEV,
       false},
      {"poll POLLERR", [](HidrawStandIn& s) { s.ReportPollEvents(POLLERR); }, Call::kRead, ENODEV,
       false},
      {"poll POLLERR|POLLHUP", [](HidrawStandIn& s) { s.ReportPollEvents(POLLERR | POLLHUP); },
       Call::kRead, ENODEV, false},
      {"poll POLLNVAL", [](HidrawStandIn& s) { s.ReportPollEvents(POLLNVAL); }, Call::kRead, EBADF,
       false},
      {"node hung up", [](HidrawStandIn& s) { s.Node("hidraw0").CloseDeviceEnd(); }, Call::kRead,
       ENODEV, true},
      {"unplugged, read", [](HidrawStandIn& s) { s.Unplug("hidraw0"); }, Call::kRead, EIO, true},
      {"write ENODEV", [](HidrawStandIn& s) { s.FailWrites(ENODEV); }, Call::kWrite, ENODEV, true},
      {"write EIO", [](HidrawStandIn& s) { s.FailWrites(EIO); }, Call::kWrite, EIO, true},
      {"write EPIPE", [](HidrawStandIn& s) { s.FailWrites(EPIPE); }, Call::kWrite, EPIPE, true},
      {"write ESHUTDOWN", [](HidrawStandIn& s) { s.FailWrites(ESHUTDOWN); }, Call::kWrite,
       ESHUTDOWN, true},
      {"unplugged, write", [](HidrawStandIn& s) { s.Unplug("hidraw0"); }, Call::kWrite, ENODEV,
       true},
  };
  const OutputReport report("ATI\r");
  for (const auto& c : cases) {
    // A fresh tree per case so faults and records from one case cannot reach the next.
    HidrawStandIn standIn;
    auto ours = OpenOurDevice(standIn);
    ASSERT_NE(ours.device, nullptr) << c.what;
    c.fault(standIn);
    Bytes got;
    const IoResult result = c.call == Call::kRead ? Read(*ours.device, got)
                                                  : ours.device->WriteReport(report.bytes, 2000);
    EXPECT_EQ(result.status, IoStatus::kFailed) << c.what << ": " << Describe(result);
    EXPECT_TRUE(result.deviceGone) << c.what;
    EXPECT_EQ(result.error, static_cast<uint32_t>(c.error)) << c.what;
    EXPECT_EQ(result.refusedAtOnce, c.atOnce) << c.what;

    // The node would work again; the device stays gone.
    standIn.FailReads(0);
    standIn.FailWrites(0);
    standIn.ReportPollEvents(0);
    // Records are cleared so the checks after the loop count only the later calls.
    standIn.ClearRecords();
    // Both a read and a write are tried after the fault, whichever call found it.
    for (const IoResult& later :
         {Read(*ours.device, got), ours.device->WriteReport(report.bytes, 2000)}) {
      EXPECT_EQ(later.status, IoStatus::kFailed) << c.what << ": " << Describe(later);
      EXPECT_TRUE(later.deviceGone) << c.what;
      EXPECT_TRUE(later.refusedAtOnce) << c.what;
      EXPECT_EQ(later.error, static_cast<uint32_t>(c.error)) << c.what;
    }
    // No node calls and no polls: the later refusals come from the remembered state alone.
    EXPECT_EQ(standIn.NodeCalls(), 0) << c.what;
    EXPECT_TRUE(standIn.NodePollTimeouts().empty()) << c.what;
  }
}

TEST(HidrawDeviceGone, OtherErrorsLeaveTheDeviceInUse) {
  // Errors outside the device-gone set: the call fails at once with that error, but the device
  // stays usable.
  const struct {
    const char* what;
    bool write;
    int error;
  } cases[] = {
      {"read EINVAL", false, EINVAL},       {"read EOVERFLOW", false, EOVERFLOW},
      {"read EPROTO", false, EPROTO},       {"write EINVAL", true, EINVAL},
      {"write ETIMEDOUT", true, ETIMEDOUT}, {"write EPROTO", true, EPROTO},
  };
  const OutputReport report("ATI\r");
  for (const auto& c : cases) {
    HidrawStandIn standIn;
    auto ours = OpenOurDevice(standIn);
    ASSERT_NE(ours.device, nullptr) << c.what;
    if (c.write) {
      standIn.FailWrites(c.error);
    } else {
      standIn.FailReads(c.error);
    }
    Bytes got;
    const IoResult result =
        c.write ? ours.device->WriteReport(report.bytes, 2000) : Read(*ours.device, got);
    EXPECT_EQ(result.status, IoStatus::kFailed) << c.what;
    EXPECT_FALSE(result.deviceGone) << c.what;
    EXPECT_TRUE(result.refusedAtOnce) << c.what;
    EXPECT_EQ(result.error, static_cast<uint32_t>(c.error)) << c.what;

    standIn.FailReads(0);
    standIn.FailWrites(0);
    // With faults cleared a write goes through whole and a read takes a sent report, so nothing
    // was marked gone.
    EXPECT_EQ(ours.device->WriteReport(report.bytes, 2000).status, IoStatus::kOk) << c.what;
    EXPECT_EQ(ours.node.Receive(), report.AsBytes()) << c.what;
    ours.node.Send({0x01, '>'});
    EXPECT_EQ(Read(*ours.device, got).status, IoStatus::kOk) << c.what;
  }
}

TEST_F(HidrawBusTest, AReadAfterTheUnplugTakesTheQueuedReportsFirst) {
  auto ours = OpenOurDevice(standIn);
  ASSERT_NE(ours.device, nullptr);
  ours.node.Send({0x02, 'O', 'K'});
  standIn.Unplug("hidraw0");
  Bytes got;
  // The report queued before the unplug is still delivered first; only the read after it sees EIO.
  EXPECT_EQ(Read(*ours.device, got).status, IoStatus::kOk);
  EXPECT_EQ(got, (Bytes{0x02, 'O', 'K'}));
  const IoResult gone = Read(*ours.device, got);
  EXPECT_EQ(gone.status, IoStatus::kFailed);
  EXPECT_TRUE(gone.deviceGone);
  EXPECT_EQ(gone.error, static_cast<uint32_t>(EIO));
  // Its sysfs entry has gone with it.
  std::vector<platform::HidInterfaceInfo> interfaces;
  uint32_t error = 0;
  EXPECT_TRUE(EnumerateAll(*ours.bus, interfaces, error));
  EXPECT_TRUE(interfaces.empty());
}

// hidraw's write blocks inside the kernel while the device takes no output (usbhid gives up
// after 5 s); the caller still gets its answer at its own bound.
TEST_F(HidrawBusTest, AWriteTheDeviceDoesNotTakeEndsAtItsBound) {
  StuckWriteClock clock(standIn);
  auto ours = OpenOurDevice(standIn, &clock);
  ASSERT_NE(ours.device, nullptr);
  standIn.StopTakingOutput();
  const OutputReport late("ATZ\r");
  // Times are read from the test's clock, so the exact 2000 and 4000 ms show each write waited its
  // full bound.
  const uint32_t start = clock.NowMs();
  const IoResult result = ours.device->WriteReport(late.bytes, 2000);
  EXPECT_EQ(result.status, IoStatus::kTimeout) << Describe(result);
  // A write the kernel does not finish is a timeout with ETIMEDOUT, not a failure.
  EXPECT_EQ(result.error, static_cast<uint32_t>(ETIMEDOUT));
  EXPECT_EQ(clock.NowMs() - start, 2000u);
  // The next write waits for that one, within its own bound, and is not sent when that runs out.
  const OutputReport dropped("ATE0\r");
  EXPECT_EQ(ours.device->WriteReport(dropped.bytes, 2000).status, IoStatus::kTimeout);
  // Total 4000 ms: 2000 for the first write and 2000 more spent by the second waiting on it.
  EXPECT_EQ(clock.NowMs() - start, 4000u);

  // The write the kernel still holds completes once the device takes output again, and the
  // next report follows it.
  clock.RealTime();
  standIn.TakeOutputAgain();
  const OutputReport next("ATI\r");
  EXPECT_EQ(ours.device->WriteReport(next.bytes, 2000).status, IoStatus::kOk);
  // Only late and next arrive: the dropped report never reached the node.
  EXPECT_EQ(ours.node.Receive(), late.AsBytes());
  EXPECT_EQ(ours.node.Receive(), next.AsBytes());
  EXPECT_EQ(ours.node.Receive(0), std::nullopt);
}

TEST_F(HidrawBusTest, ClosingWaitsForAWriteTheKernelStillHolds) {
  StuckWriteClock clock(standIn);
  auto ours = OpenOurDevice(standIn, &clock);
  ASSERT_NE(ours.device, nullptr);
  standIn.StopTakingOutput();
  const OutputReport late("ATZ\r");
  ASSERT_EQ(ours.device->WriteReport(late.bytes, 2000).status, IoStatus::kTimeout);
  // The node stays open until the write has left the kernel; the report is not cut short.
  auto closing = std::async(std::launch::async, [&] { ours.device.reset(); });
  standIn.TakeOutputAgain();
  // reset blocks on the other thread until TakeOutputAgain lets the held write finish, so get
  // returns only after that.
  closing.get();
  EXPECT_EQ(ours.node.Receive(), late.AsBytes());
}

TEST_F(HidrawBusTest, AWriteWaitingForRoomIsCancelledAtItsBound) {
  auto ours = OpenOurDevice(standIn);
  ASSERT_NE(ours.device, nullptr);
  // A node that honours O_NONBLOCK and whose device reads nothing fills up.
  const OutputReport filler("fill");
  int queued = 0;
  // MSG_DONTWAIT ends the loop with EAGAIN once the socket is full instead of blocking, and
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  while (send(ours.node.HostFd(), filler.bytes, sizeof filler.bytes, MSG_DONTWAIT | MSG_NOSIGNAL) >
         0) {
    ++queued;
  }
  ASSERT_EQ(errno, EAGAIN);
  const OutputReport cancelled("ATZ\r");
  // A 30 ms bound on a full node ends in a timeout.
  EXPECT_EQ(ours.device->WriteReport(cancelled.bytes, 30).status, IoStatus::kTimeout);
  // After the fillers drain, the cancelled report does not follow them; the next write is the
  // first report after them.
  for (int i = 0; i < queued; ++i) EXPECT_EQ(ours.node.Receive(), filler.AsBytes()) << i;
  const OutputReport next("ATI\r");
  EXPECT_EQ(ours.device->WriteReport(next.bytes, 2000).status, IoStatus::kOk);
  EXPECT_EQ(ours.node.Receive(), next.AsBytes());
  EXPECT_EQ(ours.node.Receive(0), std::nullopt);
}

TEST_F(HidrawBusTest, AWriteWaitingForRoomGoesOutWithRoomAndFailsWhenTheNodeHangsUp) {
  auto ours = OpenOurDevice(standIn);
  ASSERT_NE(ours.device, nullptr);
  const OutputReport filler("fill");
  const auto fill = [&] {
    int queued = 0;
    while (send(ours.node.HostFd(), filler.bytes, sizeof filler.bytes,
                MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      ++queued;
    }
    return queued;
  };
  const int queued = fill();
  const OutputReport waiting("ATZ\r");
  // The 10 s bound gives the writer room to wait while the main thread drains the fillers.
  auto writing = std::async(std::launch::async,
                            [&] { return ours.device->WriteReport(waiting.bytes, 10000).status; });
  for (int i = 0; i < queued; ++i) EXPECT_EQ(ours.node.Receive(), filler.AsBytes()) << i;
  // Draining made room, so the waiting write goes out and completes with kOk.
  EXPECT_EQ(writing.get(), IoStatus::kOk);
  EXPECT_EQ(ours.node.Receive(), waiting.AsBytes());

  fill();
  // A hang-up reported while the write waits for room fails it as gone with ENODEV, and since poll
  // found it, not at once.
  standIn.ReportPollEvents(POLLHUP);
  const IoResult result = ours.device->WriteReport(waiting.bytes, 10000);
  EXPECT_EQ(result.status, IoStatus::kFailed) << Describe(result);
  EXPECT_TRUE(result.deviceGone);
  EXPECT_FALSE(result.refusedAtOnce);
  EXPECT_EQ(result.error, static_cast<uint32_t>(ENODEV));
}

TEST(HidrawUhid, KernelDevice) {
  // Both branches skip; only the reason differs.
  if (access("/dev/uhid", F_OK) != 0) {
    GTEST_SKIP() << "/dev/uhid is not present on this machine (it needs the uhid kernel module "
                    "and root): the hidraw backend is tested against stand-in nodes only";
  }
  GTEST_SKIP() << "/dev/uhid is present, but no kernel uhid variant of these tests is built "
                  "here: the hidraw backend is tested against stand-in nodes only";
}

}  // namespace
}  // namespace tarvex::testing
