#include "sim/elm_session.h"

#include <algorithm>
#include <utility>

#include "device/core/elm_interpreter.h"

namespace tarvex::sim {
namespace {

// Characters kept while an AT command is answered; an application that sends more before the
// prompt loses the rest, as on an adapter whose input buffer runs over.
constexpr size_t kMaxWaiting = 4096;

// A cut answer's second part follows its first this much later, so that it travels apart.
constexpr uint32_t kCutGapMs = 10;

// The device-locked notice, sent as it is where an answer was due.
const char kLockedNotice[] = {'\x7F', '\x01', '\x00'};

// Whether the line is a request to the vehicle rather than an AT command, as the interpreter
// reads it (spaces and NULs dropped, any case); an empty line stands for the one before.
bool IsRequest(const std::string& line, bool repeatedIsRequest) {
  std::string command;
  for (const char c : line) {
    if (c == ' ' || c == '\t' || c == '\0') continue;
    command.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    if (command.size() == 2) break;
  }
  if (command.empty()) return repeatedIsRequest;
  return command != "AT";
}

}  // namespace

ElmSession::ElmSession(std::shared_ptr<VehicleModel> model, platform::Clock& clock,
                       const ElmFaceOptions& options)
    : clock_(clock), options_(options), elm_(std::move(model)) {
  const ScenarioFaults& faults = options_.faults;
  for (const auto& [modePid, text] : faults.pidErrors) {
    elm_.SetPidError(modePid.first, modePid.second, text);
  }
  if (faults.noElmBanner) elm_.SetBanner(kForeignBanner);
  silent_ = faults.unplugged;
  withholdNext_ = faults.withholdNextAnswer;
  lockedNoticeNext_ = faults.lockedNoticeNextCommand;
  for (const ScheduledFault& fault : faults.schedule) {
    schedule_.emplace_back(fault.afterCommands, fault);
  }
}

void ElmSession::Feed(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr) return;
  Advance();
  for (size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (pending_ && pending_->request) {
      // The character is taken as the order to stop, and goes no further.
      const std::string echo = elm_.echo() ? pending_->line + LineEnd() : std::string();
      pending_.reset();
      Send(echo + "STOPPED" + LineEnd() + LineEnd() + ">", clock_.NowMs(), 0);
      continue;
    }
    if (pending_) {
      if (waiting_.size() < kMaxWaiting) waiting_.push_back(c);
      continue;
    }
    TakeByte(c);
    Advance();
  }
}

std::string ElmSession::TakeDue() {
  Advance();
  const uint32_t now = clock_.NowMs();
  std::string text;
  while (!out_.empty() && platform::TickDiff(now, out_.front().dueAt) >= 0) {
    text += out_.front().text;
    out_.pop_front();
  }
  return text;
}

std::optional<uint32_t> ElmSession::MsUntilDue() {
  Advance();
  const uint32_t now = clock_.NowMs();
  std::optional<uint32_t> wait;
  const auto consider = [&](uint32_t dueAt) {
    const int32_t ms = platform::TickDiff(dueAt, now);
    const uint32_t until = ms > 0 ? static_cast<uint32_t>(ms) : 0;
    if (!wait || until < *wait) wait = until;
  };
  if (pending_) consider(pending_->dueAt);
  if (!out_.empty()) consider(out_.front().dueAt);
  return wait;
}

void ElmSession::Advance() {
  const uint32_t now = clock_.NowMs();
  for (;;) {
    if (pending_) {
      if (platform::TickDiff(now, pending_->dueAt) < 0) return;
      const Pending command = std::move(*pending_);
      pending_.reset();
      Finish(command);
      continue;
    }
    if (waiting_.empty()) return;
    const char c = waiting_.front();
    waiting_.pop_front();
    TakeByte(c);
  }
}

void ElmSession::TakeByte(char c) {
  if (c == '\r') {
    std::string line;
    line.swap(line_);
    StartLine(std::move(line));
  } else if (c != '\n' && c != '\0' && line_.size() < device::ElmInterpreter::kMaxLine) {
    // An ELM327 ignores line feeds and NULs; the rest of an overlong line is lost.
    line_.push_back(c);
  }
}

void ElmSession::StartLine(std::string line) {
  Pending command;
  command.request = IsRequest(line, lastWasRequest_);
  command.line = std::move(line);
  command.dueAt = clock_.NowMs() + options_.paceMs + options_.faults.answerDelayMs;
  pending_ = std::move(command);
}

std::vector<ScheduledFault> ElmSession::FaultsOfNextCommand() {
  return TakeFaultsOf(schedule_, commands_++);
}

void ElmSession::Finish(const Pending& command) {
  const std::vector<ScheduledFault> faults = FaultsOfNextCommand();
  const auto has = [&faults](DeviceFault kind) {
    return std::any_of(faults.begin(), faults.end(),
                       [kind](const ScheduledFault& f) { return f.kind == kind; });
  };
  if (has(DeviceFault::kConnectionReset)) {
    reset_ = true;
    silent_ = true;
    return;
  }
  if (has(DeviceFault::kSilence)) silent_ = true;
  if (silent_) return;

  lastWasRequest_ = command.request;
  const std::string answer = elm_.Execute(command.line, command.dueAt);
  const uint32_t now = clock_.NowMs();
  // The faults that change records (bad-tag, skip-seq) find none in plain text.
  if (has(DeviceFault::kLockedNotice) || lockedNoticeNext_) {
    lockedNoticeNext_ = false;
    Send(std::string(kLockedNotice, sizeof kLockedNotice), now, 0);
  } else if (has(DeviceFault::kReplayRecord)) {
    Send(lastAnswer_, now, 0);
  } else if (withholdNext_) {
    withholdNext_ = false;
    held_ = answer;
  } else {
    if (held_) {
      Send(*held_, now, 0);
      held_.reset();
    }
    size_t split = options_.faults.answerSplit;
    for (const ScheduledFault& f : faults) {
      if (f.kind == DeviceFault::kCutRecord) split = f.cutAfter;
    }
    Send(answer, now, split);
    lastAnswer_ = answer;
  }
  for (const ScheduledFault& f : faults) {
    if (f.kind != DeviceFault::kPlainText) continue;
    Send(f.text.empty() ? answer : f.text + "\r\r>", now, 0);
  }
}

void ElmSession::Send(std::string text, uint32_t dueAt, size_t split) {
  if (silent_ || text.empty()) return;
  if (split > 0 && split < text.size()) {
    out_.push_back({dueAt, text.substr(0, split)});
    out_.push_back({dueAt + kCutGapMs, text.substr(split)});
    return;
  }
  out_.push_back({dueAt, std::move(text)});
}

std::string ElmSession::LineEnd() const {
  return elm_.lineFeeds() ? "\r\n" : "\r";
}

}  // namespace tarvex::sim
