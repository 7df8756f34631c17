#include "commands.h"

#include <cstdio>
#include <string>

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

namespace {

// "Library:   PATH" and the three version lines; false with `error` when the library fails.
bool VersionLines(ScanSession& session, std::string& text, std::string& error) {
  std::string firmware, dll, api;
  if (!session.Versions(firmware, dll, api, error)) return false;
  text = "Library:   " + session.LibraryPath() + "\n" + "Firmware:  " + firmware + "\n" +
         "DLL:       " + dll + "\n" + "API:       " + api + "\n";
  return true;
}

}  // namespace

int ShowInfo(ScanSession& session, const Screen& screen, std::string& error) {
  std::string text;
  uint32_t millivolts = 0;
  if (!VersionLines(session, text, error)) return 1;
  if (!session.BatteryMillivolts(millivolts, error)) return 1;
  char battery[64];
  std::snprintf(battery, sizeof battery, "Battery:   %.1f V\n", millivolts / 1000.0);
  return screen.Print(text + battery) ? 0 : WriteFailure(screen, error);
}

int ShowLibraryVersions(ScanSession& session, const Screen& screen, std::string& error) {
  std::string text;
  if (!session.Open(error) || !VersionLines(session, text, error)) return 1;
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
  bool answered = false;
  bool indicated = false;
  for (const PASSTHRU_MSG& m : messages) {
    // Transmit echoes and indications tell that the request went out; anything else answers it.
    const bool indication = (m.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE | TX_INDICATION)) != 0;
    (indication ? indicated : answered) = true;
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
  if (!screen.Print(text)) return WriteFailure(screen, error);
  if (answered) return 0;
  error = indicated ? "NO DATA: the request went out, and nothing answered it within " +
                          std::to_string(timeoutMs) + " ms"
                    : "no answer within " + std::to_string(timeoutMs) +
                          " ms (NO DATA, or the library did not send the request)";
  return 1;
}

}  // namespace tarvex::scan
