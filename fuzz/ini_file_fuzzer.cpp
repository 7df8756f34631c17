// The INI file as every open reads it: LoadConfiguration over the fuzzer's text, with the log on
// when the text says so; then the reader alone with section and key names the text chooses.
//
// Input: the INI file's text. Its last line, when it holds a '=', names a section (before the
// '=') and a key (after it) for the direct look-ups.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/number_reading.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "platform/manual_clock.h"
#include "platform/profile_reader.h"
#include "platform/tcp/socket_shim.h"

namespace {

using tarvex::fuzz::Check;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// What one look-up hands back, cut to capacity - 1 characters.
std::string LookUp(std::string_view text, const std::string& section, const std::string& key,
                   size_t capacity) {
  char value[1024];
  Check(capacity <= sizeof value);
  std::memset(value, 0x5A, capacity);
  const size_t n =
      tarvex::platform::ReadProfileValue(text, section.c_str(), key.c_str(), value, capacity);
  Check(n < capacity && value[n] == '\0');
  const std::string found(value, n);
  // A value never reaches over a line end.
  Check(found.find_first_of("\r\n") == std::string::npos);
  return found;
}

void CheckLookUps(std::string_view text, const std::string& section, const std::string& key) {
  const std::string whole = LookUp(text, section, key, 1024);
  // A small buffer holds the start of the same value; names match without regard to case.
  Check(LookUp(text, section, key, 8) == whole.substr(0, 7));
  Check(LookUp(text, section, key, 1).empty());
  Check(LookUp(text, Upper(section), Upper(key), 1024) == whole);
}

// The "Transport" value as the TCP bus takes it: an endpoint that reads is shown in a form that
// reads back to the same endpoint.
void CheckEndpoint(const std::string& hostPort) {
  namespace net = tarvex::platform::net;
  std::string host;
  uint16_t port = 0;
  net::Endpoint endpoint;
  if (!net::SplitHostPort(hostPort, host, port) || !net::MakeEndpoint(host, port, endpoint)) {
    return;
  }
  const std::string shown = net::FormatEndpoint(endpoint);
  std::string shownHost;
  uint16_t shownPort = 0;
  net::Endpoint again;
  Check(net::SplitHostPort(shown, shownHost, shownPort) && shownPort == port);
  Check(net::MakeEndpoint(shownHost, shownPort, again) && again.length == endpoint.length &&
        std::memcmp(again.storage, endpoint.storage, endpoint.length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarvex::platform::ManualClock clock(1234);
  static const bool networking = [] {
    uint32_t error = 0;
    return tarvex::platform::net::StartNetworking(error);
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  tarvex::fuzz::FuzzSystem system;
  system.iniText = text;
  tarvex::config::TraceLog log(clock, system);
  tarvex::config::Settings settings;
  tarvex::config::LoadConfiguration(system, settings, log);
  log.CloseLogFile();

  Check(settings.Replay >= 0 && settings.Replay <= 2);
  if (networking && settings.Transport.rfind("tcp:", 0) == 0) {
    CheckEndpoint(settings.Transport.substr(4));
  }
  Check(tarvex::fuzz::IsTextLog(system.log));
  if (settings.MasterKeyFromIni) {
    // Accepted only as 32 hex digits, and then exactly their bytes.
    const std::string hex = LookUp(text, "Secure", "MasterKeyHex", 128);
    Check(hex.size() == 32);
    for (size_t i = 0; i < 16; ++i) {
      uint8_t byte = 0;
      Check(tarvex::config::ParseHexByte(&hex[2 * i], byte));
      Check(settings.MasterKey[i] == byte);
    }
  }

  CheckLookUps(text, "HID", "Vid");
  CheckLookUps(text, "Secure", "MasterKeyHex");
  const size_t lastLine = text.find_last_of("\r\n");
  const std::string_view last =
      lastLine == std::string_view::npos ? text : text.substr(lastLine + 1);
  const size_t equals = last.find('=');
  if (equals != std::string_view::npos) {
    // Names end at their first NUL, as C strings do.
    const std::string section(last.substr(0, equals));
    const std::string key(last.substr(equals + 1));
    CheckLookUps(text, section.c_str(), key.c_str());
  }
  return 0;
}
