#include "process_library.h"

#include <atomic>

#include "compose/shipped_platform.h"
#include "interface/library.h"

namespace tarvex {
namespace {

// The instance once it exists; the unload guard looks here, so that unloading a library that was
// never used builds nothing (no Library, no crypto provider) during process exit.
std::atomic<Library*> created{nullptr};

// Never deleted: a late call from a thread of the application must not find a destroyed object.
Library* Instance() {
  static Library* const library = [] {
    auto* built = new Library(compose::ShippedPlatform());
    created.store(built);
    return built;
  }();
  return library;
}

// At unload only the master key is erased and the containers released.
struct UnloadGuard {
  ~UnloadGuard() {
    if (Library* library = created.load()) library->Unload();
  }
} unloadGuard;

}  // namespace

Library& ProcessLibrary() {
  return *Instance();
}

}  // namespace tarvex
