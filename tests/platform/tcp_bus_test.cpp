/*
 * Tests a TCP-backed HID bus against a loopback server that plays the device: how the bus parses
 * host and port, how endpoints are formatted, enumeration, opening, and report traffic.
 * Enumeration opens a probe connection and lists the device only if an identity message arrives: a
 * length byte, then the vendor and product ids. Open blocks until the server accepts and
 * identifies, so the helpers run it on a second thread. Once open, each report crosses the stream
 * as one frame: a length byte, then that many bytes. The tests also cover frame reassembly, a lost
 * peer, and interrupted reads.
 */
#include "platform/tcp/tcp_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/tcp/socket_shim.h"
#include "support/loopback_server.h"
#include "wire/frames.h"

namespace tarvex::platform {
namespace {

using Bytes = std::vector<uint8_t>;

using Server = testing::LoopbackServer;

// A port on which nothing listens: taken from a listener that is closed again at once.
std::string UnusedHostPort() {
  Server server;
  return server.HostPort();
}

// Collects every interface Enumerate reports; the callback returns kNext so the walk goes on. The
// return value goes to ok, and the error code is dropped.
std::vector<HidInterfaceInfo> EnumerateWith(HidBus& bus, bool& ok) {
  std::vector<HidInterfaceInfo> interfaces;
  uint32_t error = 0;
  ok = bus.Enumerate(
      [&](const HidInterfaceInfo& info) {
        interfaces.push_back(info);
        return Visit::kNext;
      },
      error);
  return interfaces;
}

// Pairs the opened device with the server side of its connection, so a test can write frames to
// the device and close the link under it.
struct Opened {
  std::unique_ptr<HidDevice> device;
  net::Socket peer;
};

// Open blocks until the server accepts and sends the identity, so it runs on another thread while
// this thread does the server side. The lambda captures failure by reference, which lets the
// expectation show the error when Open returns null.
Opened OpenDevice(Server& server, HidBus& bus) {
  OpenFailure failure;
  auto opening = std::async(std::launch::async, [&] { return bus.Open(server.Path(), failure); });
  Opened opened;
  opened.peer = server.AcceptAndIdentify(0x1209, 0x1001);
  opened.device = opening.get();
  EXPECT_NE(opened.device, nullptr) << failure.error;
  return opened;
}

// Reads one input report. bytes holds only the delivered bytes on kOk and is empty on a timeout or
// failure.
IoResult Read(HidDevice& device, Bytes& bytes, uint32_t timeoutMs = 10000) {
  uint8_t report[kInputReportSize] = {};
  const IoResult result = device.ReadReport(report, timeoutMs);
  bytes.assign(report, report + (result.status == IoStatus::kOk ? result.got : 0));
  return result;
}

TEST(TcpBus, AcceptsOnlyHostPortForms) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"127.0.0.1:5555", true},
      {"localhost:1", true},
      {"[::1]:65535", true},
      {"::1:80", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:", false},
      {":80", false},
      {"127.0.0.1", false},
      {"example.com:80", false},
      {"127.0.0.1:12a", false},
      {"[::1]80", false},
      {"", false},
      {"127.0.0.1:000080", false},
  };
  // Accepted forms are an IPv4 literal, localhost and a bracketed IPv6 literal, with a port from 1
  // to 65535. Rejected are a bare IPv6 address, an empty or missing host or port, other host
  // names, non-digits, a missing colon after the bracket and a padded port.
  for (const auto& c : cases) {
    EXPECT_EQ(MakeTcpBus(c.text) != nullptr, c.valid) << c.text;
  }
}

TEST(TcpBus, EndpointsAreShownAsTheyAreWritten) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"127.0.0.1:5555", "127.0.0.1:5555"},
      {"localhost:1", "127.0.0.1:1"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"[::1]:65535", "[::1]:65535"},
      {"[fe80:1234:5678:9abc:def0:1234:5678:9abc]:80",
       "[fe80:1234:5678:9abc:def0:1234:5678:9abc]:80"},
  };
  uint32_t error = 0;
  // Networking is started once before endpoints are built; the test stops if it fails.
  ASSERT_TRUE(net::StartNetworking(error)) << error;
  for (const auto& c : cases) {
    std::string host;
    uint16_t port = 0;
    net::Endpoint endpoint;
    ASSERT_TRUE(net::SplitHostPort(c.text, host, port)) << c.text;
    ASSERT_TRUE(net::MakeEndpoint(host, port, endpoint)) << c.text;
    EXPECT_EQ(net::FormatEndpoint(endpoint), c.shown);
  }
  // A default-constructed endpoint has no address and formats as "?".
  EXPECT_EQ(net::FormatEndpoint(net::Endpoint{}), "?");
}

TEST(TcpBus, EnumerateListsTheDeviceWithItsIdentity) {
  Server server;
  auto bus = MakeTcpBus(server.HostPort());
  ASSERT_NE(bus, nullptr);
  bool ok = false;
  // Enumerate waits for the identity on the probe connection, so it runs on another thread while
  // the server answers.
  auto listing = std::async(std::launch::async, [&] { return EnumerateWith(*bus, ok); });
  // Both ids travel least significant byte first.
  net::Socket probe = server.Accept();
  // Worked: length byte 4, then 09 12 giving vendor 0x1209 and 01 10 giving product 0x1001.
  Server::Send(probe, {0x04, 0x09, 0x12, 0x01, 0x10});
  const auto interfaces = listing.get();
  EXPECT_TRUE(ok);
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].path, server.Path());
  EXPECT_EQ(interfaces[0].vendorId, 0x1209);
  EXPECT_EQ(interfaces[0].productId, 0x1001);
  // The probe connection is closed again, leaving the simulator free for the open.
  EXPECT_TRUE(Server::Receive(probe, 1).empty());
}

// In every case Enumerate still returns true: a probe that yields no valid identity is not an
// enumeration failure, just an empty list.
TEST(TcpBus, EnumerateListsNothingWithoutAProperIdentity) {
  const struct {
    const char* what;
    Bytes sent;
    bool close;
  } cases[] = {
      {"closed at once", {}, true},
      {"nothing within the wait", {}, false},
      {"identity of 3 bytes", {0x03, 0x09, 0x12, 0x01}, false},
      {"an input report first", {0x05, 0x00, 0x03, 'O', 'K', '>'}, false},
      {"half an identity, then closed", {0x04, 0x09, 0x12}, true},
      {"length byte 0", {0x00, 0x04, 0x09, 0x12, 0x01, 0x10}, false},
  };
  for (const auto& c : cases) {
    Server server;
    // Explicit timeouts bound the wait in the case where the server sends nothing and keeps the
    // connection open.
    auto bus = MakeTcpBus(server.HostPort(), TcpTimeouts{1000, 100});
    bool ok = false;
    auto listing = std::async(std::launch::async, [&] { return EnumerateWith(*bus, ok); });
    net::Socket probe = server.Accept();
    if (!c.sent.empty()) Server::Send(probe, c.sent);
    if (c.close) probe.Close();
    const auto interfaces = listing.get();
    EXPECT_TRUE(ok) << c.what;
    EXPECT_TRUE(interfaces.empty()) << c.what;
  }
}

// With no listener, the refused connection also yields an empty list and a successful Enumerate.
TEST(TcpBus, EnumerateListsNothingWhenNobodyListens) {
  auto bus = MakeTcpBus(UnusedHostPort());
  bool ok = false;
  EXPECT_TRUE(EnumerateWith(*bus, ok).empty());
  EXPECT_TRUE(ok);
}

TEST(TcpBus, OpenFailsWithTheReasonWhenNobodyListens) {
  const std::string hostPort = UnusedHostPort();
  auto bus = MakeTcpBus(hostPort);
  OpenFailure failure;
  // Paths take the form "tcp:" plus host and port. A refused connect is reported with a nonzero
  // error code and atEvents false.
  EXPECT_EQ(bus->Open("tcp:" + hostPort, failure), nullptr);
  EXPECT_FALSE(failure.atEvents);
  EXPECT_NE(failure.error, 0u);
  // A path naming another address fails as well and also sets an error.
  EXPECT_EQ(bus->Open("tcp:somewhere:else", failure), nullptr);
  EXPECT_NE(failure.error, 0u);
}

// An output report is sent whole: a length byte of 65 followed by the entire report buffer, zero
// padding included.
TEST(TcpBus, OutputReportTravelsAsOneFrameOf65) {
  Server server;
  auto bus = MakeTcpBus(server.HostPort());
  Opened opened = OpenDevice(server, *bus);
  uint8_t report[kOutputReportSize] = {};
  report[1] = 4;
  std::memcpy(report + 2, "ATZ\r", 4);
  EXPECT_EQ(opened.device->WriteReport(report, 2000).status, IoStatus::kOk);
  // Exactly one frame is read, so any extra bytes would show up only in a later receive.
  const Bytes frame = Server::Receive(opened.peer, 1 + kOutputReportSize);
  ASSERT_EQ(frame.size(), 1 + kOutputReportSize);
  EXPECT_EQ(frame[0], 65);
  EXPECT_EQ(Bytes(frame.begin() + 1, frame.end()), Bytes(report, report + sizeof report));
}

TEST(TcpBus, InputFramesBecomeReadsOfTheirLength) {
  Server server;
  auto bus = MakeTcpBus(server.HostPort());
  Opened opened = OpenDevice(server, *bus);
  // A 67-byte frame with length byte 66, the largest body; the "lost connection" test shows that
  // 67 is refused.
  Bytes full(67, 0xAA);
  full[0] = 66;
  const struct {
    const char* what;
    std::vector<Bytes> pieces;  // sent one after another
    std::vector<Bytes> reads;   // what the reads then deliver
  } cases[] = {
      {"report id form", {{0x05, 0x00, 0x03, 'O', 'K', '>'}}, {{0x00, 0x03, 'O', 'K', '>'}}},
      {"length first form", {{0x04, 0x03, 'O', 'K', '>'}}, {{0x03, 'O', 'K', '>'}}},
      {"split in pieces", {{0x03}, {0x02, 'h'}, {'i'}}, {{0x02, 'h', 'i'}}},
      {"two frames at once", {{0x01, 'a', 0x02, 'b', 'c'}}, {{'a'}, {'b', 'c'}}},
      {"66 bytes", {full}, {Bytes(66, 0xAA)}},
  };
  // Every case goes over the same connection, so a case that left bytes behind would corrupt the
  // next. Worked: {0x01, 'a', 0x02, 'b', 'c'} gives a read of 'a' and then a read of 'b', 'c'.
  for (const auto& c : cases) {
    for (const Bytes& piece : c.pieces) Server::Send(opened.peer, piece);
    for (const Bytes& expected : c.reads) {
      Bytes got;
      const IoResult result = Read(*opened.device, got);
      ASSERT_EQ(result.status, IoStatus::kOk) << c.what;
      EXPECT_EQ(result.got, expected.size()) << c.what;
      EXPECT_EQ(got, expected) << c.what;
    }
  }
  // Nothing more on the stream: a short read times out and is no failure.
  Bytes none;
  EXPECT_EQ(Read(*opened.device, none, 20).status, IoStatus::kTimeout);
}

// Bytes come in pieces of any size: a frame is taken once its last byte has come, not before.
TEST(TcpFrames, AFrameIsTakenWhenItsLastByteHasCome) {
  // The same 66-byte frame as above, used to check that the maximum length is held until its last
  // byte.
  Bytes full(67, 0xAA);
  full[0] = 66;
  const struct {
    const char* what;
    std::vector<Bytes> pieces;               // committed one after another
    std::vector<std::vector<Bytes>> frames;  // the frames taken after each piece
  } cases[] = {
      {"a byte at a time", {{0x03}, {0x02}, {'h'}, {'i'}}, {{}, {}, {}, {{0x02, 'h', 'i'}}}},
      {"the last byte alone", {{0x03, 0x02, 'h'}, {'i'}}, {{}, {{0x02, 'h', 'i'}}}},
      {"a frame and the length byte of the next",
       {{0x01, 'a', 0x02}, {'b'}, {'c'}},
       {{{'a'}}, {}, {{'b', 'c'}}}},
      {"66 bytes, the last alone",
       {Bytes(full.begin(), full.end() - 1), {0xAA}},
       {{}, {Bytes(66, 0xAA)}}},
  };
  // A fresh assembler per case. Bytes are copied into FreeSpace and made visible by Commit, then
  // Take is drained until it yields no frame.
  for (const auto& c : cases) {
    wire::FrameAssembler assembler;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      std::copy(c.pieces[i].begin(), c.pieces[i].end(), assembler.FreeSpace());
      assembler.Commit(c.pieces[i].size());
      std::vector<Bytes> frames;
      uint8_t body[wire::kMaxFrameBody];
      size_t length = 0;
      // Take can return several frames per piece, so it is called in a loop until the result is no
      // longer kFrame.
      while (assembler.Take(body, length) == wire::FrameAssembler::Result::kFrame) {
        frames.emplace_back(body, body + length);
      }
      EXPECT_EQ(frames, c.frames[i]) << c.what << ", piece " << i;
    }
    // After every case all committed bytes have been consumed as frames.
    EXPECT_EQ(assembler.Buffered(), 0u) << c.what;
  }
}

// A peer close fails the read with deviceGone. A clean or mid-frame close reports a connection
// reset; an invalid length byte (0, or 67 and above) reports a protocol error before the close is
// noticed.
TEST(TcpBus, LostConnectionIsTheDeviceGone) {
  const struct {
    const char* what;
    Bytes sent;  // then the connection closes
    uint32_t error;
  } cases[] = {
      {"closed", {}, net::ConnectionResetError()},
      {"closed in the middle of a frame", {0x05, 0x00, 0x03}, net::ConnectionResetError()},
      // The stream is refused for the length byte, before the close is seen.
      {"length byte 0", {0x00, 0x01}, net::ProtocolError()},
      {"length byte 67", {0x43}, net::ProtocolError()},
  };
  // A new server and bus per case, so a dropped device in one case does not affect the next.
  for (const auto& c : cases) {
    Server server;
    auto bus = MakeTcpBus(server.HostPort());
    Opened opened = OpenDevice(server, *bus);
    if (!c.sent.empty()) Server::Send(opened.peer, c.sent);
    opened.peer.Close();
    Bytes got;
    const IoResult read = Read(*opened.device, got);
    EXPECT_EQ(read.status, IoStatus::kFailed) << c.what;
    EXPECT_TRUE(read.deviceGone) << c.what;
    EXPECT_EQ(read.error, c.error) << c.what;
    // From then on every report fails at once.
    uint8_t report[kOutputReportSize] = {};
    const IoResult write = opened.device->WriteReport(report, 2000);
    EXPECT_EQ(write.status, IoStatus::kFailed) << c.what;
    EXPECT_TRUE(write.deviceGone) << c.what;
    // refusedAtOnce marks a write that failed on the recorded loss without touching the socket.
    EXPECT_TRUE(write.refusedAtOnce) << c.what;
    EXPECT_EQ(Read(*opened.device, got).status, IoStatus::kFailed) << c.what;
  }
}

TEST(TcpBus, WriteToAResetConnectionFails) {
  Server server;
  auto bus = MakeTcpBus(server.HostPort());
  Opened opened = OpenDevice(server, *bus);
  opened.peer.Close();
  // The first write may still land in the socket buffer; the peer's reset fails a later one.
  uint8_t report[kOutputReportSize] = {};
  IoResult result;
  result.status = IoStatus::kOk;
  // The loop goes up to 1000 writes, since how many writes the local buffer absorbs before the
  // reset shows is not fixed.
  for (int i = 0; i < 1000 && result.status != IoStatus::kFailed; ++i) {
    result = opened.device->WriteReport(report, 2000);
  }
  EXPECT_EQ(result.status, IoStatus::kFailed);
  EXPECT_TRUE(result.deviceGone);
}

// Interrupt sets a pending stop that is not counted: two calls end one read. That read returns
// kTimeout at once despite its 120 s timeout and leaves the frame that was sent for the next read.
TEST(TcpBus, InterruptEndsTheNextReadAndOnlyThat) {
  Server server;
  auto bus = MakeTcpBus(server.HostPort());
  Opened opened = OpenDevice(server, *bus);
  opened.device->Interrupt();
  opened.device->Interrupt();  // twice before a read still ends only one read
  Server::Send(opened.peer, {0x01, 'x'});
  Bytes got;
  // The 120000 ms timeout would stall the test if the interrupt were ignored.
  EXPECT_EQ(Read(*opened.device, got, 120000).status, IoStatus::kTimeout);
  EXPECT_EQ(Read(*opened.device, got).status, IoStatus::kOk);
  EXPECT_EQ(got, Bytes{'x'});
}

TEST(TcpBus, InterruptEndsAReadInProgress) {
  Server server;
  auto bus = MakeTcpBus(server.HostPort());
  Opened opened = OpenDevice(server, *bus);
  std::atomic<bool> reading{false};
  auto reader = std::async(std::launch::async, [&] {
    reading = true;
    Bytes got;
    return Read(*opened.device, got, 120000).status;
  });
  while (!reading) std::this_thread::yield();
  // The flag only shows that the thread started, so Interrupt may land before ReadReport begins.
  // Because a pending interrupt ends the next read, the outcome is kTimeout either way.
  opened.device->Interrupt();
  EXPECT_EQ(reader.get(), IoStatus::kTimeout);
  // The device stays usable.
  Server::Send(opened.peer, {0x02, 'o', 'k'});
  Bytes got;
  EXPECT_EQ(Read(*opened.device, got).status, IoStatus::kOk);
  EXPECT_EQ(got, (Bytes{'o', 'k'}));
}

}  // namespace
}  // namespace tarvex::platform
