// Paths travel through tarvex-scan as UTF-8 text; these turn them into the system's paths and
// back (on Windows the narrow calls would read them in the ANSI code page).
#pragma once

#include <filesystem>
#include <string>

namespace tarvex::scan {

inline std::filesystem::path Utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8Text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tarvex::scan
