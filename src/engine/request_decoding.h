// Reading the OBD-II request out of a written message, and the response CAN identifier.
#pragma once

#include <cstdint>

#include "tarvex/j2534.h"

namespace tarvex::engine {

struct DecodedRequest {
  uint8_t mode = 0;
  uint8_t pid = 0;
};

// Data[4] is an ISO 15765 single-frame length byte (2..7) or, for modes 1 and 9, the mode itself.
bool DecodeRequest(const PASSTHRU_MSG& request, DecodedRequest& decoded);

// Data[0..3], most significant byte first.
uint32_t RequestCanId(const PASSTHRU_MSG& request);

uint32_t ResponseCanId(uint32_t reqCan);

}  // namespace tarvex::engine
