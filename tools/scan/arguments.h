// The command line as UTF-8 text, the program name first. On Windows `argv` is in the ANSI code
// page, which cannot hold every file name; the wide command line can.
#pragma once

#include <string>
#include <vector>

namespace tarvex::scan {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace tarvex::scan
