// Input reports as a poll receives them: the layout and validity rules, the record parser behind
// them on a secure link (OpenDeviceBytes), the receive text and the answers taken from it up to
// the prompt.
//
// Input: one flags byte (bit 0: a secure session is established, under kFuzzSessionKey, the key
// the device-record corpus is sealed with; bit 1: the secure link is in use, so input after a
// drop is discarded), then reports, each a byte `got` (at most 66) and
// that many report bytes; the last report takes what is left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/library.h"
#include "platform/manual_clock.h"
#include "platform/platform.h"
#include "support/hid_link_test_peer.h"
#include "support/library_test_peer.h"
#include "support/secure_link_test_peer.h"

namespace {

constexpr uint8_t kFuzzSessionKey[16] = {0x46, 0x55, 0x5A, 0x5A, 0x2D, 0x73, 0x65, 0x73,
                                         0x73, 0x69, 0x6F, 0x6E, 0x2D, 0x6B, 0x65, 0x79};

void Check(bool condition) {
  if (!condition) std::abort();
}

tarvex::Library& FuzzLibrary() {
  static tarvex::platform::ManualClock clock;
  static tarvex::platform::Platform platform{
      clock, tarvex::platform::DefaultPlatform().system, tarvex::platform::DefaultPlatform().crypto,
      [](const std::string&) { return std::unique_ptr<tarvex::platform::HidBus>(); }};
  static tarvex::Library library(platform);
  return library;
}

// Takes every complete answer held, as command transactions do.
void TakeAnswers(tarvex::link::HidLink& link) {
  std::string answer;
  while (link.RunCommand("", 0, answer)) {
    Check(answer.empty() || (answer.back() != '\r' && answer.back() != '\n'));
    Check(answer.find('>') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tarvex::Library& library = FuzzLibrary();
  tarvex::link::HidLink& link = tarvex::LibraryTestPeer::Link(library);
  tarvex::config::Settings& settings = tarvex::LibraryTestPeer::Settings(library);
  settings.QueryPaceMs = 0;
  settings.SecureEnabled = (data[0] & 1) != 0;
  tarvex::link::HidLinkTestPeer::Secure(link).WipeSecureSession();
  tarvex::secure::SecureLinkTestPeer::SetPhase(tarvex::link::HidLinkTestPeer::Secure(link),
                                               (data[0] & 2) != 0
                                                   ? tarvex::secure::SecurePhase::kDropped
                                                   : tarvex::secure::SecurePhase::kOff);
  if (settings.SecureEnabled) {
    std::memcpy(
        tarvex::secure::SecureLinkTestPeer::Session(tarvex::link::HidLinkTestPeer::Secure(link))
            .SessionKey,
        kFuzzSessionKey, sizeof kFuzzSessionKey);
    tarvex::secure::SecureLinkTestPeer::SetPhase(tarvex::link::HidLinkTestPeer::Secure(link),
                                                 tarvex::secure::SecurePhase::kEstablished);
  }
  link.ResetRxText();

  uint8_t report[tarvex::platform::kInputReportSize];
  for (size_t offset = 1; offset < size;) {
    size_t got = data[offset++];
    if (got > sizeof report) got = sizeof report;
    if (got > size - offset) got = size - offset;
    // As a poll does it: a full buffer is emptied before the read, which fills a zeroed buffer.
    if (tarvex::link::HidLinkTestPeer::HeldCount(link) >= tarvex::link::HidLink::kRxCapacity)
      link.ResetRxText();
    std::memset(report, 0, sizeof report);
    std::memcpy(report, data + offset, got);
    offset += got;

    link.AcceptInputReport(report, got);

    Check(tarvex::link::HidLinkTestPeer::HeldCount(link) >= 0 &&
          tarvex::link::HidLinkTestPeer::HeldCount(link) <= tarvex::link::HidLink::kRxCapacity);
    Check(tarvex::link::HidLinkTestPeer::TextEnd(link) == '\0');
    // Once the link in use has dropped, nothing received is held until a new handshake.
    Check(!link.SecureLinkDropped() || tarvex::link::HidLinkTestPeer::HeldCount(link) == 0);
    TakeAnswers(link);
  }
  return 0;
}
