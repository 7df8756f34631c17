#include "library_choice.h"

#include <vector>

namespace tarvex::scan {
namespace {

constexpr int kOwnBits = static_cast<int>(sizeof(void*) * 8);

bool Loadable(const PassThruEntry& entry) {
  return entry.bits == 0 || entry.bits == kOwnBits;
}

std::string Unreadable(const RegistryListing& listing) {
  if (listing.problems.empty()) return "";
  return "; " + std::to_string(listing.problems.size()) +
         " registration(s) could not be read (see --list)";
}

}  // namespace

LibraryChoice ChooseLibrary(const ScanOptions& options, const RegistryListing& listing) {
  LibraryChoice choice;
  if (!options.library.empty()) {
    choice.path = options.library;
    return choice;
  }
  std::vector<const PassThruEntry*> loadable;
  bool otherBitness = false;
  for (const PassThruEntry& entry : listing.entries) {
    if (!options.name.empty() && entry.name != options.name) continue;
    if (Loadable(entry)) {
      loadable.push_back(&entry);
    } else {
      otherBitness = true;
    }
  }
  if (!options.name.empty()) {
    if (!loadable.empty()) {
      choice.path = loadable.front()->library;
      return choice;
    }
    choice.outcome = LibraryChoice::Outcome::kNotFound;
    choice.problem = otherBitness ? "'" + options.name + "' is registered for " +
                                        std::to_string(kOwnBits == 64 ? 32 : 64) +
                                        "-bit programs only; this tarvex-scan is " +
                                        std::to_string(kOwnBits) + "-bit and cannot load it"
                                  : "no library named '" + options.name + "' in " + listing.where +
                                        Unreadable(listing);
    return choice;
  }
  if (loadable.size() == 1) {
    choice.path = loadable.front()->library;
    return choice;
  }
  choice.outcome = LibraryChoice::Outcome::kUsageError;
  choice.problem = loadable.empty()
                       ? "no J2534 library registered in " + listing.where + Unreadable(listing) +
                             "; give one with --lib PATH"
                       : "choose a library with --lib PATH or --name NAME (see --list)";
  return choice;
}

}  // namespace tarvex::scan
