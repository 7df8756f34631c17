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

bool Has(const std::string& text, const char* words) {
  return text.find(words) != std::string::npos;
}

// The INI file our library reads: beside the library itself.
std::string IniBeside(const std::string& libraryPath) {
  const size_t separator = libraryPath.find_last_of("/\\");
  const std::string folder =
      separator == std::string::npos ? std::string() : libraryPath.substr(0, separator + 1);
  return folder + "tarvex_vehicle.ini";
}

// What our library's open-failure texts point at; "" for the texts that say no more than that
// no device was found.
std::string OurOpenHint(const std::string& text, const std::string& ini) {
  if (Has(text, "master key mismatch?")) {
    return "the device holds another master key: MasterKeyHex in " + ini +
           " must be the device's key (tarvex-sim --key, or the key its firmware was built "
           "with).";
  }
  if (Has(text, "secure handshake failed")) {
    return "the device does not speak the secure link (older firmware?): RequireSecure=0 in " +
           ini + " lets it work in plain text.";
  }
  if (Has(text, "MasterKeyHex")) {
    return "MasterKeyHex in " + ini +
           " takes exactly 32 hex digits (16 bytes); without the key the build's key is used.";
  }
  if (text.rfind("scenario ", 0) == 0) {
    return "correct the scenario file at the line named (docs/scenario.md), or remove Scenario= "
           "from " +
           ini + " to run the default drive cycle.";
  }
  if (text.rfind("tcp", 0) == 0) {
    // The system's own words: "connection refused", or Windows' "...actively refused it".
    if (Has(text, "refused")) {
      return "nothing listens on that port: start tarvex-sim (it prints the port it serves), "
             "or correct Transport=tcp:HOST:PORT in " +
             ini + ".";
    }
    return "check Transport=tcp:HOST:PORT in " + ini + "; tarvex-sim serves one client at a time.";
  }
  if (Has(text, "unknown Transport")) {
    return "Transport in " + ini + " is usb, virtual or tcp:HOST:PORT (docs/configuration.md).";
  }
  if (Has(text, "does not respond like ELM327")) {
    return "a device with these ids answered, but not as the vehicle simulator: check Vid and "
           "Pid in " +
           ini + ".";
  }
  return "";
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

std::string FailureHint(const std::string& function, const std::string& libraryPath,
                        const std::string& errorText) {
  const bool ours = libraryPath.find("Tarvex_Vehicle_Speed") != std::string::npos;
  if (function == "PassThruOpen") {
    if (ours) {
      std::string cause = OurOpenHint(errorText, IniBeside(libraryPath));
      if (!cause.empty()) return cause;
    }
    std::string hint = "is the device plugged in, and not in use by another program?";
    if (ours) {
      hint += " The library reads " + IniBeside(libraryPath) +
              ": Transport=virtual needs no device, "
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
