// The settings read from "tarvex_vehicle.ini" beside the module at every open.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "config/trace_log.h"
#include "platform/system.h"
#include "wire/wire_constants.h"

namespace tarvex::config {

// Larger QueryPaceMs values are read as this: ten seconds between commands is already far
// slower than any device needs.
inline constexpr uint32_t kMaxQueryPaceMs = 10000;

// A flag that any thread may read while an open writes it; copyable, so Settings stays a value.
class SharedFlag {
 public:
  SharedFlag(bool value = false) : value_(value) {}  // NOLINT: reads as the bool it holds
  SharedFlag(const SharedFlag& other) : value_(other.value_.load()) {}
  SharedFlag& operator=(const SharedFlag& other) {
    value_ = other.value_.load();
    return *this;
  }
  SharedFlag& operator=(bool value) {
    value_ = value;
    return *this;
  }
  operator bool() const { return value_.load(); }  // NOLINT: reads as the bool it holds

 private:
  std::atomic<bool> value_;
};

struct Settings {
  Settings();

  uint16_t Vid = wire::kDefaultVendorId;
  uint16_t Pid = wire::kDefaultProductId;
  bool SecureEnabled = true;
  bool RequireSecure = true;
  int32_t Replay = 2;
  uint32_t QueryPaceMs = 80;  // at most kMaxQueryPaceMs
  uint32_t DeviceHz = 0;
  uint8_t MasterKey[16] = {};
  bool MasterKeyFromIni = false;
  // The last load found "MasterKeyHex" malformed. The open is refused: running with the build's
  // public key instead would trust any device that holds it.
  bool MasterKeyMalformed = false;
  // The full path of "tarvex_vehicle.ini" that the last load looked for; empty when unknown.
  std::string IniPath;
  // "HID" "Transport": "" or "usb" for the real device, "virtual", or "tcp:HOST:PORT".
  std::string Transport;
  // "J2534" "Standard": answer with J2534-1 04.04 result codes, configuration, loopback and
  // microsecond stamps. Every exported call reads it, also while another thread opens.
  SharedFlag Standard;
  // Whether the key has been read yet: calls before the first open read it themselves.
  SharedFlag StandardRead;
};

// The full path of the module file with everything after its last separator replaced by
// `fileName`; false when the path is unknown or has no separator.
bool ModuleSiblingPath(platform::System& system, const char* fileName, std::string& path);

// True with the value (1 to 127 characters) when the INI file exists and the key has a
// non-empty value; otherwise false and `value` is left as it was.
bool ReadIniValue(platform::System& system, const char* section, const char* key,
                  std::string& value);

// Reads "J2534" "Standard" into `settings` (a missing key leaves the value in force) and notes
// that it has been read; with a log, a value that is not wholly a number is said there.
void ReadStandardKey(platform::System& system, Settings& settings, TraceLog* log = nullptr);

// Reads every key in order into `settings`, opens or switches off the log, and writes the
// configuration log lines (the first names the file). Never fails; what it read may still be
// refused by SettingsRefusal.
void LoadConfiguration(platform::System& system, Settings& settings, TraceLog& log);

// True when the last load left settings that an open must refuse, with the text that names the
// key and the file (short enough for a J2534-1 caller's buffer).
bool SettingsRefusal(const Settings& settings, std::string& text);

}  // namespace tarvex::config
