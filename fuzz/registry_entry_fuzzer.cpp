// A J2534 registry file of ~/.passthru as tarvex-scan reads it (ParseRegistryEntry): any bytes,
// read or refused with a reason, never trusted for a length or a depth.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "passthru_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tarvex::scan::PassThruEntry entry;
  entry.source = "fuzz.json";
  std::string problem;
  const bool read = tarvex::scan::ParseRegistryEntry(text, entry, problem);
  // A file is either read, with a library path, or refused with a reason.
  if (read != problem.empty()) std::abort();
  if (read && (entry.library.empty() || entry.source != "fuzz.json")) std::abort();
  return 0;
}
