#include "passthru_registry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace tarvex::scan {
namespace {

// A reader of just enough JSON: one object whose string members are kept, other values
// skipped. Every step checks the end of the text, so no length inside it is trusted.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  bool ReadObject(std::vector<std::pair<std::string, std::string>>& strings) {
    SkipBlank();
    if (!Eat('{')) return false;
    SkipBlank();
    if (Eat('}')) return AtEnd();
    for (;;) {
      std::string key;
      SkipBlank();
      if (!ReadString(key)) return false;
      SkipBlank();
      if (!Eat(':')) return false;
      SkipBlank();
      if (Peek() == '"') {
        std::string value;
        if (!ReadString(value)) return false;
        strings.emplace_back(std::move(key), std::move(value));
      } else if (!SkipValue(1)) {
        return false;
      }
      SkipBlank();
      if (Eat('}')) return AtEnd();
      if (!Eat(',')) return false;
    }
  }

 private:
  static constexpr int kMaxDepth = 16;

  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c || pos_ >= text_.size()) return false;
    ++pos_;
    return true;
  }
  void SkipBlank() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }
  bool AtEnd() {
    SkipBlank();
    return pos_ == text_.size();
  }

  bool ReadString(std::string& out) {
    if (!Eat('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          if (text_.size() - pos_ < 4) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            code <<= 4;
            if (h >= '0' && h <= '9') {
              code |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              code |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              code |= static_cast<unsigned>(h - 'A' + 10);
            } else {
              return false;
            }
          }
          // Paths and names are ASCII in practice; anything else is kept visible as '?'.
          out.push_back(code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?');
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool SkipValue(int depth) {
    if (depth > kMaxDepth) return false;
    SkipBlank();
    const char c = Peek();
    if (c == '"') {
      std::string ignored;
      return ReadString(ignored);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      SkipBlank();
      if (Eat(close)) return true;
      for (;;) {
        if (c == '{') {
          std::string key;
          SkipBlank();
          if (!ReadString(key)) return false;
          SkipBlank();
          if (!Eat(':')) return false;
        }
        if (!SkipValue(depth + 1)) return false;
        SkipBlank();
        if (Eat(close)) return true;
        if (!Eat(',')) return false;
      }
    }
    // true, false, null or a number: a run of the characters they are made of.
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("truefalsn0123456789+-.eE").find(text_[pos_]) != std::string::npos) {
      ++pos_;
    }
    return pos_ > start;
  }

  const std::string& text_;
  size_t pos_ = 0;
};

}  // namespace

bool ParseRegistryEntry(const std::string& json, PassThruEntry& entry) {
  if (json.size() > kMaxRegistryFile) return false;
  std::vector<std::pair<std::string, std::string>> strings;
  if (!JsonReader(json).ReadObject(strings)) return false;
  PassThruEntry found;
  bool hasName = false;
  bool hasLibrary = false;
  for (const auto& [key, value] : strings) {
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
  if (!hasName || !hasLibrary || found.library.empty()) return false;
  found.file = entry.file;
  entry = found;
  return true;
}

std::vector<PassThruEntry> ListRegistry(const std::string& directory) {
  std::vector<PassThruEntry> entries;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
    if (item.path().extension() != ".json") continue;
    std::ifstream file(item.path(), std::ios::binary);
    if (!file) continue;
    std::string text(kMaxRegistryFile + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    PassThruEntry entry;
    entry.file = item.path().string();
    if (ParseRegistryEntry(text, entry)) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(),
            [](const PassThruEntry& a, const PassThruEntry& b) { return a.file < b.file; });
  return entries;
}

std::string DefaultRegistryDirectory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return std::string(home) + "/.passthru";
}

}  // namespace tarvex::scan
