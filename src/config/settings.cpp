#include "config/settings.h"

#include <cstring>

#include "config/last_error.h"  // kCallerTextRoom
#include "config/number_reading.h"
#include "platform/crypto.h"
#include "wire/default_master_key.h"

namespace tarvex::config {
namespace {

constexpr char kIniFileName[] = "tarvex_vehicle.ini";

}  // namespace

Settings::Settings() {
  wire::BuildDefaultMasterKey(MasterKey);
}

bool ModuleSiblingPath(platform::System& system, const char* fileName, std::string& path) {
  std::string module;
  if (!system.ModuleFilePath(module)) return false;
  const size_t separator = module.rfind(system.PathSeparator());
  if (separator == std::string::npos) return false;
  module.resize(separator + 1);
  module += fileName;
  path = std::move(module);
  return true;
}

bool ReadIniValue(platform::System& system, const char* section, const char* key,
                  std::string& value) {
  std::string path;
  if (!ModuleSiblingPath(system, kIniFileName, path)) return false;
  if (!system.FileExists(path)) return false;
  char buffer[128] = {};
  const size_t n = system.ReadProfileString(path, section, key, buffer, sizeof buffer);
  if (n > 0) value.assign(buffer, n);
  // The value may be the master key's hex text: no copy of it stays behind on the stack.
  platform::SecureZero(buffer, sizeof buffer);
  return n > 0;
}

namespace {

constexpr char kMalformedKey[] = "[Secure] MasterKeyHex invalid (want 32 hex chars)";

void ReadMasterKey(platform::System& system, Settings& settings, TraceLog& log) {
  settings.MasterKeyMalformed = false;
  std::string text;
  if (!ReadIniValue(system, "Secure", "MasterKeyHex", text)) return;
  uint8_t key[16];
  bool valid = text.size() == 32;
  for (size_t i = 0; valid && i < 16; ++i) valid = ParseHexByte(&text[2 * i], key[i]);
  if (valid) {
    std::memcpy(settings.MasterKey, key, sizeof key);
    settings.MasterKeyFromIni = true;
  } else {
    log.Trace("[config] %s - ignored\n", kMalformedKey);
    settings.MasterKeyMalformed = true;
  }
  platform::SecureZero(key, sizeof key);
  platform::SecureZero(text.data(), text.size());
}

// A value the number readings only partly understand keeps its reading (callers may rely on it),
// but the log says what was made of it.
void SayIfNotNumber(TraceLog& log, const char* section, const char* key, const std::string& value,
                    int base, long readAs) {
  if (IsWholeNumber(value.c_str(), base)) return;
  log.Trace(base == 16 ? "[config] [%s] %s=%s is not a number - read as %04lX\n"
                       : "[config] [%s] %s=%s is not a number - read as %ld\n",
            section, key, value.c_str(), readAs);
}

}  // namespace

void ReadStandardKey(platform::System& system, Settings& settings, TraceLog* log) {
  std::string value;
  if (ReadIniValue(system, "J2534", "Standard", value)) {
    const int32_t reading = ReadSignedDecimal(value.c_str());
    settings.Standard = reading != 0;
    if (log != nullptr) SayIfNotNumber(*log, "J2534", "Standard", value, 10, reading);
  }
  settings.StandardRead = true;
}

void LoadConfiguration(platform::System& system, Settings& settings, TraceLog& log) {
  settings.IniPath.clear();
  ModuleSiblingPath(system, kIniFileName, settings.IniPath);
  std::string value;
  const bool logValue = ReadIniValue(system, "Serial", "Log", value);
  if (logValue && ReadSignedDecimal(value.c_str()) != 0) {
    log.OpenLogFile();
    // Which file was read, for a user with more than one copy of the library.
    log.Trace("[config] settings file %s\n", settings.IniPath.c_str());
  } else {
    log.CloseLogFile();
  }
  if (logValue) SayIfNotNumber(log, "Serial", "Log", value, 10, ReadSignedDecimal(value.c_str()));
  if (ReadIniValue(system, "HID", "Vid", value)) {
    settings.Vid = static_cast<uint16_t>(ReadUnsigned(value.c_str(), 16));
    SayIfNotNumber(log, "HID", "Vid", value, 16, settings.Vid);
  }
  if (ReadIniValue(system, "HID", "Pid", value)) {
    settings.Pid = static_cast<uint16_t>(ReadUnsigned(value.c_str(), 16));
    SayIfNotNumber(log, "HID", "Pid", value, 16, settings.Pid);
  }
  if (ReadIniValue(system, "HID", "DeviceHz", value)) {
    settings.DeviceHz = ReadUnsigned(value.c_str(), 10);
    SayIfNotNumber(log, "HID", "DeviceHz", value, 10, static_cast<long>(settings.DeviceHz));
  }
  if (ReadIniValue(system, "HID", "Replay", value)) {
    settings.Replay = ReadSignedDecimal(value.c_str());
    SayIfNotNumber(log, "HID", "Replay", value, 10, settings.Replay);
  }
  if (settings.Replay < 0 || settings.Replay > 2) settings.Replay = 0;
  if (ReadIniValue(system, "HID", "QueryPaceMs", value)) {
    settings.QueryPaceMs = ReadUnsigned(value.c_str(), 10);
    SayIfNotNumber(log, "HID", "QueryPaceMs", value, 10, static_cast<long>(settings.QueryPaceMs));
    // The pacing sleep holds the device for every command: "-1" would read as 49 days.
    if (settings.QueryPaceMs > kMaxQueryPaceMs) {
      log.Trace("[config] [HID] QueryPaceMs=%lu above %lu - read as %lu\n",
                static_cast<unsigned long>(settings.QueryPaceMs),
                static_cast<unsigned long>(kMaxQueryPaceMs),
                static_cast<unsigned long>(kMaxQueryPaceMs));
      settings.QueryPaceMs = kMaxQueryPaceMs;
    }
  }
  if (ReadIniValue(system, "Secure", "Enabled", value)) {
    settings.SecureEnabled = ReadSignedDecimal(value.c_str()) != 0;
    SayIfNotNumber(log, "Secure", "Enabled", value, 10, ReadSignedDecimal(value.c_str()));
  }
  if (ReadIniValue(system, "Secure", "RequireSecure", value)) {
    settings.RequireSecure = ReadSignedDecimal(value.c_str()) != 0;
    SayIfNotNumber(log, "Secure", "RequireSecure", value, 10, ReadSignedDecimal(value.c_str()));
  }
  ReadMasterKey(system, settings, log);
  if (ReadIniValue(system, "HID", "Transport", value)) settings.Transport = value;
  ReadStandardKey(system, settings, &log);

  log.Trace(
      "[config] tarvex_vehicle.ini loaded (VID=%04X PID=%04X DeviceHz=%lu Replay=%d "
      "PaceMs=%lu)\n",
      settings.Vid, settings.Pid, static_cast<unsigned long>(settings.DeviceHz), settings.Replay,
      static_cast<unsigned long>(settings.QueryPaceMs));
  log.Trace("[config] secure: Enabled=%d RequireSecure=%d MasterKey=%s\n",
            settings.SecureEnabled ? 1 : 0, settings.RequireSecure ? 1 : 0,
            settings.MasterKeyFromIni ? "ini" : "compiled-in");
  // Only the mode that changes the answers names itself, so default logs stay as they were.
  if (settings.Standard) log.Trace("[config] J2534: Standard=1\n");
}

bool SettingsRefusal(const Settings& settings, std::string& text) {
  if (!settings.MasterKeyMalformed) return false;
  text = kMalformedKey;
  if (settings.IniPath.empty()) return true;
  // The path gives way (its start) so that the key's name and the file's are seen whole.
  text += " in ";
  const size_t room = kCallerTextRoom - text.size();
  const std::string& path = settings.IniPath;
  text += path.size() <= room ? path : "..." + path.substr(path.size() - (room - 3));
  return true;
}

}  // namespace tarvex::config
