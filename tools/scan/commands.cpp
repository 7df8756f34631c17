#include "commands.h"

#include <cstdio>

#include "console.h"
#include "pid_decode.h"

namespace tarvex::scan {
namespace {

int WriteFailure(const Screen& screen, std::string& error) {
  error = screen.out->Error();
  return 1;
}

}  // namespace

bool Screen::Print(const std::string& text) const {
  return out->Write(utf8 ? text : AsciiText(text));
}

const EcuAnswer* MainAnswer(const std::vector<EcuAnswer>& answers) {
  for (const EcuAnswer& answer : answers) {
    if (answer.canId == 0x7E8) return &answer;
  }
  return answers.empty() ? nullptr : &answers.front();
}

int ShowInfo(ScanSession& session, const Screen& screen, std::string& error) {
  std::string firmware, dll, api;
  uint32_t millivolts = 0;
  if (!session.Versions(firmware, dll, api, error)) return 1;
  if (!session.BatteryMillivolts(millivolts, error)) return 1;
  char battery[64];
  std::snprintf(battery, sizeof battery, "Battery:   %.1f V\n", millivolts / 1000.0);
  const std::string text = "Library:   " + session.LibraryPath() + "\n" + "Firmware:  " + firmware +
                           "\n" + "DLL:       " + dll + "\n" + "API:       " + api + "\n" + battery;
  return screen.Print(text) ? 0 : WriteFailure(screen, error);
}

int ShowPids(ScanSession& session, uint32_t timeoutMs, const Screen& screen, std::string& error) {
  std::vector<uint8_t> supported;
  for (int base = 0; base <= 0xE0; base += 0x20) {
    std::vector<EcuAnswer> answers;
    if (!session.Request(1, static_cast<uint8_t>(base), timeoutMs, answers, error)) return 1;
    const EcuAnswer* answer = MainAnswer(answers);
    if (answer == nullptr || answer->data.size() < 6) {
      if (base == 0) {
        error =
            "no answer to the PID-support request 01 00\n  try: is the ignition on? A longer "
            "--timeout may help a slow vehicle.";
        return 1;
      }
      break;
    }
    const uint8_t bitmap[4] = {answer->data[2], answer->data[3], answer->data[4], answer->data[5]};
    const auto pids = SupportedPids(static_cast<uint8_t>(base), bitmap);
    supported.insert(supported.end(), pids.begin(), pids.end());
    if ((bitmap[3] & 1) == 0) break;
  }
  std::string text = "Supported PIDs of mode 1 (" + std::to_string(supported.size()) + "):\n";
  for (const uint8_t pid : supported) {
    char number[8];
    std::snprintf(number, sizeof number, "  %02X  ", pid);
    text += number + PidName(pid) + "\n";
  }
  return screen.Print(text) ? 0 : WriteFailure(screen, error);
}

int ShowVin(ScanSession& session, uint32_t timeoutMs, const Screen& screen, std::string& error) {
  std::vector<EcuAnswer> answers;
  if (!session.Request(9, 2, timeoutMs, answers, error)) return 1;
  const EcuAnswer* answer = MainAnswer(answers);
  std::string vin;
  if (answer == nullptr || answer->data.size() < 2 ||
      !DecodeVin(answer->data.data() + 2, answer->data.size() - 2, vin)) {
    error = "no VIN in the answer to 09 02";
    return 1;
  }
  return screen.Print("VIN: " + vin + "\n") ? 0 : WriteFailure(screen, error);
}

int ShowRaw(ScanSession& session, const std::vector<uint8_t>& message, uint32_t timeoutMs,
            const Screen& screen, std::string& error) {
  std::vector<PASSTHRU_MSG> messages;
  if (!session.Raw(message, timeoutMs, messages, error)) return 1;
  std::string text;
  for (const PASSTHRU_MSG& m : messages) {
    char head[80];
    std::snprintf(head, sizeof head,
                  "rx status=0x%02X ts=%u size=%u:", static_cast<unsigned>(m.RxStatus),
                  static_cast<unsigned>(m.Timestamp), static_cast<unsigned>(m.DataSize));
    text += head;
    const uint32_t size = m.DataSize < sizeof m.Data ? m.DataSize : sizeof m.Data;
    for (uint32_t i = 0; i < size; ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", m.Data[i]);
      text += byte;
    }
    text += "\n";
  }
  if (messages.empty()) text = "no message\n";
  return screen.Print(text) ? 0 : WriteFailure(screen, error);
}

}  // namespace tarvex::scan
