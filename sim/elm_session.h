// One conversation of an ELM327 application with the vehicle over plain text (a TCP connection
// or a serial line): the device core's interpreter over the shared vehicle, at an adapter's
// pace, with the device faults a scenario or the command line switches on.
//
// Bytes go in with Feed; the answer text becomes due a pace after its command and is taken with
// TakeDue. A request (anything but an AT command) is interrupted, as on an ELM327, by any
// character that arrives before its answer: the answer is then "STOPPED" and the character is
// lost. Characters that arrive while an AT command is being answered wait for it. The session
// keeps no thread and reads the time from its clock, so a test can step through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/elm_interpreter.h"
#include "sim/scenario.h"
#include "sim/vehicle_model.h"

namespace tarvex::sim {

// Real adapters take some tens of milliseconds for an answer.
inline constexpr uint32_t kDefaultElmPaceMs = 30;
inline constexpr uint32_t kMaxElmPaceMs = 60000;

struct ElmFaceOptions {
  // From a command's carriage return to its answer; the answer-delay fault adds to it.
  uint32_t paceMs = kDefaultElmPaceMs;
  ScenarioFaults faults;
};

class ElmSession {
 public:
  // Starts from the defaults of ATZ. `clock` is kept by reference.
  ElmSession(std::shared_ptr<VehicleModel> model, platform::Clock& clock,
             const ElmFaceOptions& options);

  // Bytes from the application, received now.
  void Feed(const uint8_t* bytes, size_t length);
  // The text due by now, in order ("" when none is).
  std::string TakeDue();
  // Milliseconds until more text is due; nullopt when nothing is waiting.
  std::optional<uint32_t> MsUntilDue();
  // The reset fault struck: the connection is to end as a crashed peer's would.
  bool ResetRequested() const { return reset_; }

 private:
  struct Pending {
    std::string line;
    uint32_t dueAt = 0;
    bool request = false;
  };
  struct Piece {
    uint32_t dueAt = 0;
    std::string text;
  };

  // Runs what is due and takes waiting input, until a command waits for its time.
  void Advance();
  void TakeByte(char c);
  void StartLine(std::string line);
  void Finish(const Pending& command);
  std::vector<ScheduledFault> FaultsOfNextCommand();
  void Send(std::string text, uint32_t dueAt, size_t split);
  std::string LineEnd() const;

  platform::Clock& clock_;
  ElmFaceOptions options_;
  ElmInterpreter elm_;
  std::string line_;
  std::deque<char> waiting_;
  std::optional<Pending> pending_;
  std::deque<Piece> out_;
  bool lastWasRequest_ = false;
  uint64_t commands_ = 0;
  FaultSchedule schedule_;
  std::string lastAnswer_;
  std::optional<std::string> held_;
  bool withholdNext_ = false;
  bool lockedNoticeNext_ = false;
  bool silent_ = false;
  bool reset_ = false;
};

}  // namespace tarvex::sim
