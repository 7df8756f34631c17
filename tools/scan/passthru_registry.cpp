#include "passthru_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "utf8_path.h"
#include "windows_registry.h"

namespace tarvex::scan {
namespace {

// Keeps the string members of one JSON object and checks the rest without building it: a
// registry file is outside text, so its size and nesting are bounded before anything is kept.
class EntryReader {
 public:
  using Json = nlohmann::json;

  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(Json::number_integer_t) { return Value(); }
  bool number_unsigned(Json::number_unsigned_t) { return Value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return Value(); }
  bool binary(Json::binary_t&) { return Value(); }
  bool string(Json::string_t& value) {
    if (!Value()) return false;
    if (depth_ == 1) members_.emplace_back(key_, value);
    return true;
  }
  bool start_object(std::size_t) { return Open(); }
  bool start_array(std::size_t) { return Value() && Open(); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t& key) {
    if (depth_ == 1) key_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error ..."
    std::string text = error.what();
    for (const char* prefix : {"] ", "parse error at "}) {
      const size_t at = text.find(prefix);
      if (at != std::string::npos) text = text.substr(at + std::char_traits<char>::length(prefix));
    }
    problem_ = text;
    return false;
  }

  const std::vector<std::pair<std::string, std::string>>& members() const { return members_; }
  const std::string& problem() const { return problem_; }

 private:
  static constexpr int kMaxDepth = 16;

  bool Value() {
    if (depth_ > 0) return true;
    problem_ = "not a JSON object";
    return false;
  }
  bool Open() {
    if (++depth_ <= kMaxDepth) return true;
    problem_ = "nested deeper than 16 levels";
    return false;
  }
  bool Close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string key_;
  std::vector<std::pair<std::string, std::string>> members_;
  std::string problem_;
};

}  // namespace

bool ParseRegistryEntry(const std::string& json, PassThruEntry& entry, std::string& problem) {
  if (json.size() > kMaxRegistryFile) {
    problem = "larger than 64 KiB";
    return false;
  }
  EntryReader reader;
  if (!nlohmann::json::sax_parse(json, &reader)) {
    problem = reader.problem().empty() ? "not valid JSON" : reader.problem();
    return false;
  }
  PassThruEntry found;
  bool hasName = false;
  bool hasLibrary = false;
  for (const auto& [key, value] : reader.members()) {
    if (key == "NAME") {
      found.name = value;
      hasName = true;
    } else if (key == "VENDOR") {
      found.vendor = value;
    } else if (key == "FUNCTION_LIB") {
      found.library = value;
      hasLibrary = true;
    }
  }
  if (!hasName) {
    problem = "no \"NAME\" string";
    return false;
  }
  if (!hasLibrary || found.library.empty()) {
    problem = "no \"FUNCTION_LIB\" path";
    return false;
  }
  found.source = entry.source;
  entry = found;
  return true;
}

RegistryListing ListRegistry(const std::string& directory) {
  RegistryListing listing;
  listing.where = directory;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(Utf8Path(directory), error)) {
    if (item.path().extension() != ".json") continue;
    const std::string source = Utf8Text(item.path());
    std::ifstream file(item.path(), std::ios::binary);
    if (!file) {
      listing.problems.push_back({source, "cannot be read"});
      continue;
    }
    // One byte more than allowed, so that an oversized file is seen as such.
    std::string text(kMaxRegistryFile + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    PassThruEntry entry;
    entry.source = source;
    std::string problem;
    if (ParseRegistryEntry(text, entry, problem)) {
      listing.entries.push_back(entry);
    } else {
      listing.problems.push_back({source, problem});
    }
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const PassThruEntry& a, const PassThruEntry& b) { return a.source < b.source; });
  std::sort(listing.problems.begin(), listing.problems.end(),
            [](const RegistryProblem& a, const RegistryProblem& b) { return a.source < b.source; });
  return listing;
}

std::string DefaultRegistryDirectory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return std::string(home) + "/.passthru";
}

RegistryListing ListInstalledLibraries() {
#if defined(_WIN32)
  return ListWindowsRegistry();
#else
  const std::string directory = DefaultRegistryDirectory();
  if (directory.empty()) {
    RegistryListing listing;
    listing.where = "~/.passthru (HOME is not set)";
    return listing;
  }
  return ListRegistry(directory);
#endif
}

}  // namespace tarvex::scan
