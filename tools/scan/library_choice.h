// Which J2534 library tarvex-scan loads: the one given with --lib, else the registered one named
// with --name, else the only registered one it can load. On Windows a registration of the other
// bitness (a 32-bit DLL for this 64-bit program) cannot be loaded and is passed over.
#pragma once

#include <string>

#include "command_line.h"
#include "passthru_registry.h"

namespace tarvex::scan {

struct LibraryChoice {
  enum class Outcome { kChosen, kNotFound, kUsageError } outcome = Outcome::kChosen;
  std::string path;
  std::string problem;  // what went wrong, and what to try
};

LibraryChoice ChooseLibrary(const ScanOptions& options, const RegistryListing& listing);

}  // namespace tarvex::scan
