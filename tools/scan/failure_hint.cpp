#include "failure_hint.h"

#include <algorithm>
#include <cctype>

namespace tarvex::scan {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool IsEmptyErrorText(const std::string& text) {
  std::string words = Lower(text);
  while (!words.empty() &&
         (std::isspace(static_cast<unsigned char>(words.back())) != 0 || words.back() == '.')) {
    words.pop_back();
  }
  const size_t start = words.find_first_not_of(" \t\r\n");
  words = start == std::string::npos ? std::string() : words.substr(start);
  return words.empty() || words == "no error" || words == "status_noerror" || words == "noerror" ||
         words == "success";
}

std::string FailureHint(const std::string& function, const std::string& libraryPath) {
  const bool ours = libraryPath.find("Tarvex_Vehicle_Speed") != std::string::npos;
  if (function == "PassThruOpen") {
    std::string hint = "is the device plugged in, and not in use by another program?";
    if (ours) {
      hint +=
          " The library reads tarvex_vehicle.ini beside it: Transport=virtual needs no device, "
          "Transport=tcp:HOST:PORT reaches tarvex-sim, and Log=1 writes tarvex_vehicle.log "
          "(docs/configuration.md).";
    }
    return hint;
  }
  if (function == "PassThruConnect") {
    return "the interface may not offer ISO 15765 at 500 kbit/s, which tarvex-scan uses.";
  }
  if (function == "PassThruStartMsgFilter") {
    return "the library took neither a pass filter nor flow-control filters for 0x7E8 to 0x7EF.";
  }
  if (function == "PassThruWriteMsgs" || function == "PassThruReadMsgs") {
    return "was the device unplugged or the ignition switched off? Run the command again.";
  }
  if (function == "PassThruReadVersion" || function.rfind("PassThruIoctl", 0) == 0) {
    return "the library may not offer this; the other commands may still work.";
  }
  return "";
}

}  // namespace tarvex::scan
