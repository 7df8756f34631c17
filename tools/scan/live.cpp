#include "live.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "live_record.h"
#include "live_table.h"
#include "pid_decode.h"

namespace tarvex::scan {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds of a fast library are spaced out by at least this.
constexpr std::chrono::milliseconds kLeastRound{200};
constexpr std::chrono::milliseconds kWaitStep{20};
// A PID that gave no value (NO DATA, a timeout) is asked again in this many rounds.
constexpr uint32_t kQuietPidRounds = 4;

bool Write(OutputFile* file, const std::string& text, std::string& error) {
  if (file == nullptr || file->Write(text)) return true;
  error = file->Error();
  return false;
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

int RunLive(ScanSession& session, const LiveOptions& options, uint32_t timeoutMs,
            JobControl& control, const LiveOutputs& outputs, std::string& error) {
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (options.durationS != 0) {
    deadline = start + std::chrono::seconds(options.durationS);
    control.deadlineNs.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count());
  }
  if (!Write(outputs.csv, CsvHeader(), error)) return 1;

  std::vector<LiveRow> rows(options.pids.size());
  std::vector<Clock::time_point> changedAt(options.pids.size(), start);
  // The round in which each PID is asked next: one that gave no value waits a few rounds, so
  // that its timeout does not slow every other PID down.
  std::vector<uint32_t> askIn(options.pids.size(), 1);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].pid = options.pids[i];
  std::string problem;  // the last failed call's text, for the table

  auto showTable = [&](uint32_t round) {
    if (outputs.table == nullptr) return true;
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < rows.size(); ++i) rows[i].changedAgoS = Seconds(now - changedAt[i]);
    // In place on a terminal; elsewhere each round follows the last.
    const std::string frame =
        (outputs.redraw ? "\x1b[H\x1b[J" : "\n") +
        RenderLiveTable(round, Seconds(now - start), outputs.redraw, rows, problem);
    if (outputs.table->Print(frame)) return true;
    error = outputs.table->out->Error();
    return false;
  };

  for (uint32_t round = 1;; ++round) {
    const Clock::time_point roundStart = Clock::now();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (control.stop.load()) return 0;
      if (round < askIn[i]) continue;
      const Clock::time_point now = Clock::now();
      uint32_t timeout = timeoutMs;
      if (deadline) {
        if (now >= *deadline) return 0;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
        timeout = static_cast<uint32_t>(std::clamp<int64_t>(left, 1, timeoutMs));
      }
      LiveRow& row = rows[i];
      std::vector<EcuAnswer> answers;
      std::string failure;
      const bool asked = session.Request(1, row.pid, timeout, answers, failure);
      if (!asked && control.stop.load()) return 0;
      LiveSample sample;
      sample.time = std::chrono::system_clock::now();
      const Clock::time_point answered = Clock::now();
      sample.seconds = Seconds(answered - start);
      sample.pid = row.pid;
      const EcuAnswer* answer = MainAnswer(answers);
      sample.hasValue =
          asked && answer != nullptr && answer->data.size() >= 2 &&
          DecodePid(row.pid, answer->data.data() + 2, answer->data.size() - 2, sample.value);
      if (!asked) {
        const uint32_t result = session.FailedResult();
        sample.status = ScanSession::DeviceLost(result)                    ? kDeviceLost
                        : session.FailedInWrite() && result == ERR_TIMEOUT ? kTimeout
                                                                           : kLinkDropped;
        problem = failure.substr(0, failure.find('\n'));
      } else if (answer == nullptr) {
        sample.status = kNoData;  // an answer this tool cannot decode is no status of its own
      }
      row.hasValue = sample.hasValue;
      row.status = sample.status;
      if (sample.hasValue) {
        if (!row.everChanged || sample.value != row.value) changedAt[i] = answered;
        row.everChanged = true;
        row.value = sample.value;
        row.trend.push_back(sample.value);
        if (row.trend.size() > kTrendLength) row.trend.erase(row.trend.begin());
      }
      const bool quiet = sample.status == kNoData || sample.status == kTimeout;
      askIn[i] = round + (quiet ? kQuietPidRounds : 1);
      if (!Write(outputs.csv, CsvRow(sample), error)) return 1;
      if (!Write(outputs.json, JsonLine(sample), error)) return 1;
      if (sample.status == kDeviceLost) {
        // Nothing more can come: the last table shows which PID met it, and the files are whole.
        if (!showTable(round)) return 1;
        const size_t lineEnd = std::min(failure.find('\n'), failure.size());
        const bool reason = failure.substr(0, lineEnd).find("): ") != std::string::npos;
        error = "device lost: " + failure.substr(0, lineEnd) +
                (reason ? "" : " (the library gave no reason)") + failure.substr(lineEnd);
        return 1;
      }
    }

    if (!showTable(round)) return 1;
    if (options.count != 0 && round >= options.count) return 0;
    while (!control.stop.load() && Clock::now() - roundStart < kLeastRound) {
      if (deadline && Clock::now() >= *deadline) return 0;
      std::this_thread::sleep_for(kWaitStep);
    }
  }
}

}  // namespace tarvex::scan
