// The Linux registry of J2534 libraries: one JSON file per library in ~/.passthru, naming it
// ("NAME", "VENDOR") and giving the absolute path of its shared object ("FUNCTION_LIB").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvex::scan {

struct PassThruEntry {
  std::string file;  // the JSON file it came from
  std::string name;
  std::string vendor;
  std::string library;
};

inline constexpr size_t kMaxRegistryFile = 64 * 1024;

// Reads one registry file's text. False when it is not a JSON object or has no "NAME" or no
// "FUNCTION_LIB" string. Nesting deeper than 16 levels or text over kMaxRegistryFile is refused.
bool ParseRegistryEntry(const std::string& json, PassThruEntry& entry);

// Every readable entry of `directory`/*.json, sorted by file name; files that do not parse are
// left out.
std::vector<PassThruEntry> ListRegistry(const std::string& directory);

// $HOME/.passthru, or "" when HOME is not set.
std::string DefaultRegistryDirectory();

}  // namespace tarvex::scan
