/*
 * Parses whitespace-separated hex text into bytes, one token at a time, reading each two-character
 * pair through config::ParseHexByte.
 */
#include "engine/hex_bytes.h"

#include "config/number_reading.h"

namespace tarvex::engine {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

uint32_t ParseHexBytes(std::string_view text, uint8_t* out, uint32_t max) {
  uint32_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    // An odd-length token is dropped whole. For example, "7E8 41 0C" yields only 41 0C, because
    // the 3-digit id is skipped.
    if (token.empty() || token.size() % 2 != 0) continue;
    // Once max bytes are written, later tokens are still scanned but write nothing.
    for (size_t pair = 0; pair < token.size() && count < max; pair += 2) {
      uint8_t byte = 0;
      if (config::ParseHexByte(&token[pair], byte)) out[count++] = byte;
    }
  }
  return count;
}

}  // namespace tarvex::engine
