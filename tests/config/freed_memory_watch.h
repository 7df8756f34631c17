// Looks into every heap block this test program frees, for a byte string: the place where copies
// of an INI file or of one of its values end up when nobody erases them before freeing.
//
// The program's global operator new and delete are replaced (freed_memory_watch.cpp), so only
// test programs that link that file are affected.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvex::testing {

// From now on, every block freed through operator delete on any thread is searched for
// `needle` (at most 64 bytes). Nothing is allocated by the watch itself.
void WatchFreedMemoryFor(std::string_view needle);

// Stops watching and returns the number of freed blocks that held the needle.
size_t StopWatchingFreedMemory();

}  // namespace tarvex::testing
