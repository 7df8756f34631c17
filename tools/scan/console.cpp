#include "console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(_WIN32)
#include "windows_lean.h"
#else
#include <unistd.h>
#endif

namespace tarvex::scan {

#if defined(_WIN32)

Console::Console() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // _isatty also says yes for NUL and serial ports; only a console has a console mode.
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) {
    return;
  }
  savedCodePage_ = GetConsoleOutputCP();
  savedMode_ = mode;
  restore_ = true;
  utf8_ = savedCodePage_ == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) != 0;
  redraws_ = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
             SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void Console::Restore() {
  if (!restore_) return;
  restore_ = false;
  std::fflush(stdout);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (savedCodePage_ != 0) SetConsoleOutputCP(savedCodePage_);
  SetConsoleMode(output, savedMode_);
}

#else

Console::Console() {
  const char* term = std::getenv("TERM");
  redraws_ = isatty(STDOUT_FILENO) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

void Console::Restore() {}

#endif

Console::~Console() {
  Restore();
}

std::string AsciiText(const std::string& utf8) {
  static constexpr struct {
    std::string_view from;
    std::string_view to;
  } kReplacements[] = {
      {"\xC2\xB0"
       "C",
       "C"},
      {"\xC2\xB0", "deg"},
      {"\xE2\x80\xA6", "~"},
      {"\xE2\x96\x81", "_"},
      {"\xE2\x96\x82", "."},
      {"\xE2\x96\x83", "-"},
      {"\xE2\x96\x84", "~"},
      {"\xE2\x96\x85", "="},
      {"\xE2\x96\x86", "+"},
      {"\xE2\x96\x87", "*"},
      {"\xE2\x96\x88", "#"},
  };
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    bool replaced = false;
    for (const auto& r : kReplacements) {
      if (std::string_view(utf8).substr(i, r.from.size()) == r.from) {
        out += r.to;
        i += r.from.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    // One '?' for the whole character: its lead byte and the continuation bytes after it.
    out += '?';
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

}  // namespace tarvex::scan
