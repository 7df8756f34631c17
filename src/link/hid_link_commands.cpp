// Command transactions: a command line out, the answer text up to the prompt back, paced.
#include <algorithm>
#include <cstring>
#include <limits>

#include "link/hid_link.h"
#include "platform/crypto.h"
#include "wire/wire_constants.h"

namespace tarvex::link {
namespace {

constexpr uint32_t kPollSleepMs = 5;
constexpr char kPrompt = '>';

}  // namespace

bool HidLink::RunCommand(const std::string& command, uint32_t timeoutMs, std::string& answer) {
  // Held to the very end, the pacing sleep included, so a waiting transaction cannot start
  // before the pace allows.
  const std::unique_lock<std::mutex> io = LockDeviceForCommand();
  platform::Clock& clock = s_.clock;
  const uint32_t start = clock.NowMs();

  const bool result = SendCommandLine(command) && AwaitPrompt(timeoutMs, answer);

  const uint32_t pace = s_.settings.QueryPaceMs;
  const uint32_t elapsed = platform::TicksSince(clock.NowMs(), start);
  if (pace != 0 && elapsed < pace) clock.SleepMs(pace - elapsed);
  return result;
}

bool HidLink::SendCommandLine(const std::string& command) {
  // An empty command sends nothing and starts no handshake: it only collects the next answer.
  if (command.empty()) return true;
  const config::Settings& settings = s_.settings;
  if (settings.SecureEnabled && secure_.Phase() == secure::SecurePhase::kDropped) {
    s_.log.Trace("[sec] session lost -> automatic re-handshake\n");
    if (!EstablishSecureSession()) return false;
  }
  const std::string line = command + '\r';
  if (line.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<uint32_t>(line.size());
  if (settings.SecureEnabled && secure_.Established()) {
    return SendSecureText(bytes, length);
  }
  return WriteDeviceBytes(bytes, static_cast<int32_t>(length));
}

bool HidLink::SendSecureText(const uint8_t* text, uint32_t length) {
  uint8_t record[wire::kMaxRecordSize];
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t n = std::min(wire::kMaxRecordText, length - offset);
    const uint32_t size = secure_.SealHostRecord(text + offset, n, record);
    const bool sent = size != 0 && WriteDeviceBytes(record, static_cast<int32_t>(size));
    platform::SecureZero(record, sizeof record);
    if (!sent) {
      // A record that failed to go out whole may be partly on the wire: its sequence number is
      // spent, and a new session, not a counter that guesses what the device saw, makes sure no
      // keystream is ever used twice.
      if (size != 0) secure_.WipeSecureSession();
      return false;
    }
    offset += n;
  }
  return true;
}

bool HidLink::AwaitPrompt(uint32_t timeoutMs, std::string& answer) {
  answer.clear();
  // A dropped secure link gives no answer until a new handshake, so the transaction fails at
  // once, whether the link dropped before it or during one of its polls.
  if (SecureLinkDropped()) return false;
  platform::Clock& clock = s_.clock;
  const uint32_t waitStart = clock.NowMs();
  PollInputReport();
  if (SecureLinkDropped()) return false;
  // An answer that came in one report is taken at once, without waiting out a second poll.
  if (TakeAnswerUpToPrompt(answer)) return true;
  // A device that is gone will not send the prompt: the wait ends with it.
  while (!gone_ && platform::TicksSince(clock.NowMs(), waitStart) < timeoutMs) {
    PollInputReport();
    if (SecureLinkDropped()) return false;
    if (TakeAnswerUpToPrompt(answer)) return true;
    clock.SleepMs(kPollSleepMs);
  }
  // Whatever arrived stays in the receive text and becomes the front of the next answer.
  answer.clear();
  return false;
}

bool HidLink::TakeAnswerUpToPrompt(std::string& answer) {
  if (rxCount_ <= 0) return false;
  const auto* found = static_cast<const char*>(std::memchr(rxText_, kPrompt, rxCount_));
  if (found == nullptr) return false;
  const auto prompt = static_cast<int32_t>(found - rxText_);
  int32_t n = prompt;
  while (n > 0 && (rxText_[n - 1] == '\r' || rxText_[n - 1] == '\n')) --n;
  answer.assign(rxText_, static_cast<size_t>(n));
  const int32_t rest = rxCount_ - prompt - 1;
  std::memmove(rxText_, rxText_ + prompt + 1, static_cast<size_t>(rest));
  rxCount_ = rest;
  rxText_[rxCount_] = '\0';
  return true;
}

}  // namespace tarvex::link
