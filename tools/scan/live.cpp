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
  for (size_t i = 0; i < rows.size(); ++i) rows[i].pid = options.pids[i];

  for (uint32_t round = 1;; ++round) {
    const Clock::time_point roundStart = Clock::now();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (control.stop.load()) return 0;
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
      if (!session.Request(1, row.pid, timeout, answers, error)) {
        return control.stop.load() ? 0 : 1;
      }
      LiveSample sample;
      sample.time = std::chrono::system_clock::now();
      const Clock::time_point answered = Clock::now();
      sample.seconds = Seconds(answered - start);
      sample.pid = row.pid;
      const EcuAnswer* answer = MainAnswer(answers);
      sample.hasValue =
          answer != nullptr && answer->data.size() >= 2 &&
          DecodePid(row.pid, answer->data.data() + 2, answer->data.size() - 2, sample.value);
      row.hasValue = sample.hasValue;
      if (sample.hasValue) {
        if (!row.everChanged || sample.value != row.value) changedAt[i] = answered;
        row.everChanged = true;
        row.value = sample.value;
        row.trend.push_back(sample.value);
        if (row.trend.size() > kTrendLength) row.trend.erase(row.trend.begin());
      }
      if (!Write(outputs.csv, CsvRow(sample), error)) return 1;
      if (!Write(outputs.json, JsonLine(sample), error)) return 1;
    }

    const Clock::time_point now = Clock::now();
    if (outputs.table != nullptr) {
      for (size_t i = 0; i < rows.size(); ++i) rows[i].changedAgoS = Seconds(now - changedAt[i]);
      // In place on a terminal; elsewhere each round follows the last.
      const std::string frame = (outputs.redraw ? "\x1b[H\x1b[J" : "\n") +
                                RenderLiveTable(round, Seconds(now - start), outputs.redraw, rows);
      if (!outputs.table->Print(frame)) {
        error = outputs.table->out->Error();
        return 1;
      }
    }
    if (options.count != 0 && round >= options.count) return 0;
    while (!control.stop.load() && Clock::now() - roundStart < kLeastRound) {
      if (deadline && Clock::now() >= *deadline) return 0;
      std::this_thread::sleep_for(kWaitStep);
    }
  }
}

}  // namespace tarvex::scan
