#include "platform/profile_reader.h"

#include <cstring>

namespace tarvex::platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A section header is a trimmed line that starts with '[' and has a ']' after it; the name is
// everything between the '[' and the last ']', without blanks at either end (Windows reads
// "[ HID ]" as section "HID"). Returns false for other lines.
bool SectionName(std::string_view line, std::string_view& name) {
  if (line.empty() || line.front() != '[') return false;
  const size_t close = line.rfind(']');
  if (close == std::string_view::npos || close == 0) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

}  // namespace

size_t ReadProfileValue(std::string_view text, std::string_view section, std::string_view key,
                        char* value, size_t capacity) {
  value[0] = '\0';
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  // Only the first section with the name counts, and in it only the first line with the key,
  // as in the Windows reader.
  bool inSection = false;
  bool sectionSeen = false;
  while (!text.empty()) {
    // Windows ends a line at a CR as well as at an LF; the LF of a CR LF is an empty line.
    const size_t end = text.find_first_of("\r\n");
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;

    std::string_view name;
    if (SectionName(line, name)) {
      if (inSection) return 0;
      inSection = !sectionSeen && SameName(name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;

    const size_t equals = line.find('=');
    const std::string_view lineKey = Trim(line.substr(0, equals));
    if (!SameName(lineKey, key)) continue;
    if (equals == std::string_view::npos) return 0;  // a key without '=' has no value

    std::string_view found = Trim(line.substr(equals + 1));
    if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') &&
        found.back() == found.front()) {
      found = found.substr(1, found.size() - 2);
    }
    const size_t n = found.size() < capacity - 1 ? found.size() : capacity - 1;
    std::memcpy(value, found.data(), n);
    value[n] = '\0';
    return n;
  }
  return 0;
}

}  // namespace tarvex::platform
