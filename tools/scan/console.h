// What standard output can show, and the Windows console made to show it: UTF-8 text ("°C", the
// trend bars) and the escape sequences that redraw the live table in place.
#pragma once

#include <string>

namespace tarvex::scan {

class Console {
 public:
  // On a Windows console: switches the output code page to UTF-8 and turns on virtual-terminal
  // processing, each where the console allows it.
  Console();
  // Gives the console back its code page and mode.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Restores now (for a process that leaves without running destructors).
  void Restore();

  // Standard output shows UTF-8 (files and pipes always take it as it is).
  bool Utf8() const { return utf8_; }
  // Standard output is an interactive terminal that understands "ESC [ H" and "ESC [ J".
  bool Redraws() const { return redraws_; }

 private:
  bool utf8_ = true;
  bool redraws_ = false;
  // What a Windows console had before (unused elsewhere).
  [[maybe_unused]] bool restore_ = false;
  [[maybe_unused]] unsigned int savedCodePage_ = 0;
  [[maybe_unused]] unsigned long savedMode_ = 0;
};

// The text in plain ASCII, for a console that cannot show UTF-8: "°C" becomes "C", a lone "°"
// "deg", the trend blocks become "_.-~=+*#", the ellipsis "~", anything else '?'.
std::string AsciiText(const std::string& utf8);

}  // namespace tarvex::scan
