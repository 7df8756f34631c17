#include "interface/library.h"

namespace tarvex {
namespace {

// Never deleted: a late call from a thread of the application must not find a destroyed object.
Library* Instance() {
  static Library* const library = new Library(platform::DefaultPlatform());
  return library;
}

// At unload only the master key is erased and the containers released.
struct UnloadGuard {
  ~UnloadGuard() { Instance()->Unload(); }
} unloadGuard;

}  // namespace

Library& ProcessLibrary() {
  return *Instance();
}

}  // namespace tarvex
