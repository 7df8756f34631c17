// The settings read from "tarvex_vehicle.ini" beside the module at every open.
#pragma once

#include <cstdint>
#include <string>

#include "config/trace_log.h"
#include "platform/system.h"

namespace tarvex::config {

// Larger QueryPaceMs values are read as this: ten seconds between commands is already far
// slower than any device needs.
inline constexpr uint32_t kMaxQueryPaceMs = 10000;

struct Settings {
  Settings();

  uint16_t Vid = 0x1209;
  uint16_t Pid = 0x1001;
  bool SecureEnabled = true;
  bool RequireSecure = true;
  int32_t Replay = 2;
  uint32_t QueryPaceMs = 80;  // at most kMaxQueryPaceMs
  uint32_t DeviceHz = 0;
  uint8_t MasterKey[16] = {};
  bool MasterKeyFromIni = false;
  // "HID" "Transport": "" or "usb" for the real device, "virtual", or "tcp:HOST:PORT".
  std::string Transport;
};

// The full path of the module file with everything after its last separator replaced by
// `fileName`; false when the path is unknown or has no separator.
bool ModuleSiblingPath(platform::System& system, const char* fileName, std::string& path);

// True with the value (1 to 127 characters) when the INI file exists and the key has a
// non-empty value; otherwise false and `value` is left as it was.
bool ReadIniValue(platform::System& system, const char* section, const char* key,
                  std::string& value);

// Reads every key in order into `settings`, opens or switches off the log, and writes the two
// configuration log lines. Never fails.
void LoadConfiguration(platform::System& system, Settings& settings, TraceLog& log);

}  // namespace tarvex::config
