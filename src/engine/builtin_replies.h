// The built-in answers to PID-support requests and the payloads of the companion frames that make
// the vehicle look like several ECUs.
#pragma once

#include <cstdint>

namespace tarvex::engine {

// The 6-byte reply for mode 1 and `pid`, or null when the library has none.
const uint8_t* LookupGoldenReply(uint8_t mode, uint8_t pid);

// The three 6-byte companion payloads for `pid`, or null when the answer is copied instead.
const uint8_t (*CompanionPayloads(uint8_t pid))[6];

// Companion k is sent on respCan + kCompanionIdOffsets[k].
inline constexpr uint32_t kCompanionIdOffsets[3] = {2, 6, 5};

}  // namespace tarvex::engine
