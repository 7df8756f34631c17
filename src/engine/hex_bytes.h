// Device answer text to bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvex::engine {

// Reads whitespace-separated tokens: a 2-character token is one byte, an odd-length token is
// skipped, a longer even token is read pair by pair (pairs that are not hex are skipped). At most
// `max` bytes are written; the count is returned.
uint32_t ParseHexBytes(std::string_view text, uint8_t* out, uint32_t max);

}  // namespace tarvex::engine
