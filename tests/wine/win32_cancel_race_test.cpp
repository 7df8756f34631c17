// Reads and writes that complete while they are being cancelled: a read cut short by a time-out
// or an interrupt, or a write whose wait ran out, may still have moved its report. The stream
// through the pipe device must then arrive whole, with no report lost and none sent twice.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "pipe_device.h"

namespace tarvex::platform {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kStreamBytes = 130000;
constexpr size_t kMaxPayload = 63;
// Real-time bounds: a run that loses reports ends after kQuietMs without one, never hangs.
constexpr ULONGLONG kRunLimitMs = 120000;
constexpr ULONGLONG kQuietMs = 5000;

Bytes Stream() {
  Bytes bytes(kStreamBytes);
  // Not periodic within a report or a few reports, so a lost or repeated report shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Fills `report` (zeroed, 65 bytes or more) with id 0, length and payload: the stream from
// `offset` on, as much as one report carries. Returns the payload length.
size_t ReportAt(const Bytes& stream, size_t offset, uint8_t* report) {
  const size_t n = std::min(kMaxPayload, stream.size() - offset);
  report[1] = static_cast<uint8_t>(n);
  std::copy_n(stream.begin() + static_cast<long>(offset), n, report + 2);
  return n;
}

// Appends the payload of a report of `got` bytes; false if it is not a report of the stream.
bool TakePayload(const uint8_t* report, size_t got, Bytes& into) {
  if (got < 2 || report[0] != 0 || report[1] == 0 || report[1] > kMaxPayload) return false;
  if (got < 2u + report[1]) return false;
  into.insert(into.end(), report + 2, report + 2 + report[1]);
  return true;
}

size_t FirstDifference(const Bytes& a, const Bytes& b) {
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<size_t>(mismatch.first - a.begin());
}

TEST_F(PipeDeviceTest, ReadsCutShortByInterruptsAndTimeOutsLoseNoReport) {
  const Bytes stream = Stream();
  std::atomic<bool> allSent{false};
  std::thread device([&] {
    for (size_t offset = 0; offset < stream.size();) {
      // Whole 66-byte input reports: the host end reads the pipe as bytes, 66 at a time.
      uint8_t report[kInputReportSize] = {};
      const size_t payload = ReportAt(stream, offset, report);
      DWORD written = 0;
      // Blocks while the pipe is full; fails once the host end is closed.
      if (!WriteFile(server_, report, sizeof report, &written, nullptr)) return;
      offset += payload;
      // Mostly one report at a time, so that it arrives while a read waits for it.
      Sleep(offset % 3 == 0 ? 1 : 0);
    }
    allSent = true;
  });
  std::atomic<bool> reading{true};
  std::thread interrupter([&] {
    for (unsigned n = 0; reading; ++n) {
      device_->Interrupt();
      Sleep(n % 2);
    }
  });

  Bytes received;
  bool wellFormed = true;
  const ULONGLONG start = GetTickCount64();
  ULONGLONG lastReport = start;
  while (received.size() < stream.size()) {
    const ULONGLONG now = GetTickCount64();
    if (now - start > kRunLimitMs || (allSent && now - lastReport > kQuietMs)) break;
    uint8_t report[kInputReportSize] = {};
    // Waits of 0 and 1 ms: most reads end by a time-out or an interrupt, some as they complete.
    const IoResult result = device_->ReadReport(report, static_cast<uint32_t>(received.size() % 2));
    if (result.status == IoStatus::kFailed) break;
    if (result.status != IoStatus::kOk) continue;
    wellFormed = TakePayload(report, result.got, received) && wellFormed;
    lastReport = GetTickCount64();
  }
  reading = false;
  interrupter.join();
  device_.reset();  // a device still writing fails now instead of waiting for a reader
  device.join();

  std::printf("pipe device sent %zu bytes, host received %zu\n", stream.size(), received.size());
  EXPECT_TRUE(wellFormed);
  EXPECT_EQ(received.size(), stream.size());
  EXPECT_EQ(FirstDifference(received, stream), received.size());
}

// A pipe that holds one report at most: every write waits until the device has read the one
// before.
class NarrowPipeTest : public PipeDeviceTest {
 protected:
  NarrowPipeTest() { pipeBufferSize_ = kOutputReportSize; }
};

TEST_F(NarrowPipeTest, WritesThatCompleteAsTheirWaitEndsCountAsWritten) {
  const Bytes stream = Stream();
  Bytes received;
  std::atomic<bool> deviceDone{false};
  std::thread device([&] {
    uint8_t message[256];
    for (unsigned n = 0; received.size() < stream.size(); ++n) {
      // Now and then the device is slow to read.
      if (n % 4 == 0) Sleep(1);
      DWORD got = 0;
      if (!ReadFile(server_, message, sizeof message, &got, nullptr)) break;
      if (!TakePayload(message, got, received)) break;
    }
    deviceDone = true;
  });

  // A write that timed out did not reach the device and is sent again; one that reached it
  // must say so, or its report arrives twice.
  size_t offset = 0;
  size_t timedOut = 0;
  unsigned attempt = 0;
  const ULONGLONG start = GetTickCount64();
  // The device stops reading once it holds the stream's length, reports sent twice included.
  while (offset < stream.size() && !deviceDone && GetTickCount64() - start < kRunLimitMs) {
    uint8_t report[kOutputReportSize] = {};
    const size_t payload = ReportAt(stream, offset, report);
    // Waits of 0 and 1 ms: a write that must wait for the device is mostly cut short.
    const IoResult result = device_->WriteReport(report, static_cast<uint32_t>(attempt++ % 2));
    if (result.status == IoStatus::kFailed) break;
    if (result.status == IoStatus::kTimeout) {
      ++timedOut;
      continue;
    }
    offset += payload;
  }
  for (const ULONGLONG waitStart = GetTickCount64();
       !deviceDone && GetTickCount64() - waitStart < kQuietMs;) {
    Sleep(1);
  }
  device_.reset();  // a device still waiting for a report fails now
  device.join();

  std::printf(
      "host sent %zu bytes (%zu writes timed out and were sent again), device received %zu\n",
      offset, timedOut, received.size());
  EXPECT_EQ(offset, stream.size());
  EXPECT_EQ(received.size(), stream.size());
  EXPECT_EQ(FirstDifference(received, stream), std::min(received.size(), stream.size()));
}

}  // namespace
}  // namespace tarvex::platform
