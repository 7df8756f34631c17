// The registries of J2534 libraries. On Linux: one JSON file per library in ~/.passthru, naming
// it ("NAME", "VENDOR") and giving the absolute path of its shared object ("FUNCTION_LIB"). On
// Windows: the keys under HKLM\SOFTWARE\PassThruSupport.04.04 (windows_registry.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvex::scan {

struct PassThruEntry {
  std::string source;  // the JSON file or registry key it came from
  std::string name;
  std::string vendor;
  std::string library;
  int bits = 0;  // 32 or 64 where the registry says which programs it is for; 0 when it does not
};

// A registration that could not be read, and why.
struct RegistryProblem {
  std::string source;
  std::string reason;
};

struct RegistryListing {
  std::string where;  // "/home/user/.passthru", "HKLM\SOFTWARE\PassThruSupport.04.04"
  std::vector<PassThruEntry> entries;
  std::vector<RegistryProblem> problems;
};

inline constexpr size_t kMaxRegistryFile = 64 * 1024;

// Reads one registry file's text into `entry` (its `source` is kept). False with `problem` when
// it is not a JSON object, has no "NAME" or no non-empty "FUNCTION_LIB" string, nests deeper
// than 16 levels or is larger than kMaxRegistryFile.
bool ParseRegistryEntry(const std::string& json, PassThruEntry& entry, std::string& problem);

// Every `directory`/*.json, sorted by file name: the entries that parse, and a problem for each
// file that does not. A missing directory lists nothing.
RegistryListing ListRegistry(const std::string& directory);

// $HOME/.passthru, or "" when HOME is not set.
std::string DefaultRegistryDirectory();

// The registry of this system: ~/.passthru on Linux, the Windows registry on Windows.
RegistryListing ListInstalledLibraries();

}  // namespace tarvex::scan
