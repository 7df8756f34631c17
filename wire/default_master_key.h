// The build's default master key, shared by the library and the device side.
#pragma once

#include <cstdint>

namespace tarvex::wire {

// Combines the key at run time from its two stored shares, so that no binary holds it in one
// piece.
void BuildDefaultMasterKey(uint8_t key[16]);

}  // namespace tarvex::wire
