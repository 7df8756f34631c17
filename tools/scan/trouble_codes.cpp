#include "trouble_codes.h"

#include <cstdio>
#include <map>

#include "pid_decode.h"

namespace tarvex::scan {
namespace {

// What each ECU said: its CAN id, the monitor status, and the codes of each mode.
struct EcuCodes {
  bool status = false;
  bool mil = false;
  unsigned confirmedCount = 0;
  std::map<std::string, std::vector<const char*>> states;  // code -> its states, in mode order
  bool listed = false;
  bool malformed = false;
};

std::string EcuName(uint32_t canId) {
  char text[48];
  const char* name = canId == 0x7E8 ? " (engine)" : canId == 0x7E9 ? " (transmission)" : "";
  std::snprintf(text, sizeof text, "ECU %03X%s", static_cast<unsigned>(canId), name);
  return text;
}

// The freeze frame's PIDs shown beside its code.
constexpr uint8_t kFreezePids[] = {0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x0F, 0x10, 0x11, 0x1F, 0x42};

}  // namespace

std::string DtcText(uint8_t high, uint8_t low) {
  static constexpr char kLetters[] = "PCBU";
  char text[8];
  std::snprintf(text, sizeof text, "%c%X%X%02X", kLetters[high >> 6], (high >> 4) & 3, high & 0xF,
                low);
  return text;
}

bool DecodeDtcList(const std::vector<uint8_t>& answer, std::vector<std::string>& codes) {
  codes.clear();
  if (answer.size() < 2) return false;
  const size_t count = answer[1];
  if (answer.size() != 2 + 2 * count) return false;
  for (size_t i = 0; i < count; ++i) codes.push_back(DtcText(answer[2 + 2 * i], answer[3 + 2 * i]));
  return true;
}

int ShowTroubleCodes(ScanSession& session, uint32_t timeoutMs, const Screen& screen,
                     std::string& error) {
  std::map<uint32_t, EcuCodes> ecus;
  std::vector<EcuAnswer> answers;
  if (!session.Request(1, 0x01, timeoutMs, answers, error)) return 1;
  for (const EcuAnswer& a : answers) {
    if (a.data.size() < 3) continue;
    EcuCodes& ecu = ecus[a.canId];
    ecu.status = true;
    ecu.mil = (a.data[2] & 0x80) != 0;
    ecu.confirmedCount = a.data[2] & 0x7F;
  }
  const struct {
    uint8_t mode;
    const char* state;
  } kModes[] = {{0x03, "confirmed"}, {0x07, "pending"}, {0x0A, "permanent"}};
  for (const auto& m : kModes) {
    if (!session.RequestService({m.mode}, timeoutMs, answers, error)) return 1;
    for (const EcuAnswer& a : answers) {
      EcuCodes& ecu = ecus[a.canId];
      std::vector<std::string> codes;
      if (!DecodeDtcList(a.data, codes)) {
        ecu.malformed = true;
        continue;
      }
      ecu.listed = true;
      for (const std::string& code : codes) ecu.states[code].push_back(m.state);
    }
  }
  if (ecus.empty()) {
    error = "no ECU answered 01 01 or mode 03";
    return 1;
  }
  std::string text;
  bool unreadable = false;
  for (const auto& [canId, ecu] : ecus) {
    text += EcuName(canId) + ":";
    if (ecu.status) {
      text += ecu.mil ? " MIL on," : " MIL off,";
      text += " " + std::to_string(ecu.confirmedCount) + " confirmed code" +
              (ecu.confirmedCount == 1 ? "" : "s");
    }
    text += "\n";
    unsigned confirmed = 0;
    for (const auto& [code, states] : ecu.states) {
      text += "  " + code + "  ";
      for (size_t i = 0; i < states.size(); ++i)
        text += (i > 0 ? ", " : "") + std::string(states[i]);
      text += "\n";
      if (states.front() == std::string("confirmed")) ++confirmed;
    }
    if (!ecu.listed || ecu.malformed || (ecu.status && confirmed != ecu.confirmedCount)) {
      unreadable = true;
    }
  }
  if (unreadable) {
    text +=
        "Note: the codes did not all come through: an ECU's list is missing or disagrees with its "
        "count in 01 01.\n  A library whose routing carries only answers that begin with the "
        "mode and PID (as Tarvex_Vehicle_Speed's\n  default routing does) cannot carry modes 03, "
        "07 and 0A; the device's command text carries them (docs/protocol.md).\n";
  }
  return screen.Print(text) ? 0 : (error = screen.out->Error(), 1);
}

int ClearTroubleCodes(ScanSession& session, uint32_t timeoutMs, bool yes,
                      const std::function<bool(const std::string&)>& confirm, const Screen& screen,
                      std::string& error) {
  if (!yes &&
      !confirm("Clear the trouble codes of every ECU? This also erases the freeze frame and resets "
               "the readiness monitors. [y/N] ")) {
    return screen.Print("Nothing cleared.\n") ? 0 : (error = screen.out->Error(), 1);
  }
  std::vector<EcuAnswer> answers;
  if (!session.RequestService({0x04}, timeoutMs, answers, error)) return 1;
  if (answers.empty()) {
    error =
        "no ECU acknowledged the clear (mode 04)\n  A library whose routing carries only answers "
        "that begin with the mode and PID (as\n  Tarvex_Vehicle_Speed's default routing does) "
        "cannot carry it; the device's command text does (docs/protocol.md).";
    return 1;
  }
  std::string text;
  for (const EcuAnswer& a : answers) text += EcuName(a.canId) + ": codes cleared\n";
  return screen.Print(text) ? 0 : (error = screen.out->Error(), 1);
}

int ShowFreezeFrame(ScanSession& session, uint32_t timeoutMs, const Screen& screen,
                    std::string& error) {
  std::vector<EcuAnswer> answers;
  if (!session.Request(2, 0x02, timeoutMs, answers, error)) return 1;
  const EcuAnswer* answer = MainAnswer(answers);
  if (answer == nullptr || answer->data.size() < 5) {
    error = "no answer to 02 02 (the freeze frame's code)";
    return 1;
  }
  // The frame number byte follows the PID.
  if (answer->data[3] == 0 && answer->data[4] == 0) {
    return screen.Print("No freeze frame stored.\n") ? 0 : (error = screen.out->Error(), 1);
  }
  std::string text = "Freeze frame of " + DtcText(answer->data[3], answer->data[4]) + " (" +
                     EcuName(answer->canId) + "):\n";
  for (const uint8_t pid : kFreezePids) {
    if (!session.Request(2, pid, timeoutMs, answers, error)) return 1;
    const EcuAnswer* value = MainAnswer(answers);
    const PidInfo* info = FindPid(pid);
    double number = 0;
    if (value == nullptr || info == nullptr || value->data.size() < 3 ||
        !DecodePid(pid, value->data.data() + 3, value->data.size() - 3, number)) {
      continue;
    }
    text += "  " + PidName(pid) + ": " + FormatValue(*info, number) + "\n";
  }
  return screen.Print(text) ? 0 : (error = screen.out->Error(), 1);
}

}  // namespace tarvex::scan
