/*
 * Pulls the OBD-II mode and pid out of a written message's data bytes, and maps a request's CAN id
 * to the id its answer comes on.
 */
#include "engine/request_decoding.h"

namespace tarvex::engine {

bool DecodeRequest(const PASSTHRU_MSG& request, DecodedRequest& decoded) {
  const uint32_t size = request.DataSize;
  if (size <= 4) return false;
  const uint8_t b = request.Data[4];
  // For example, Data[4..6] = 02 01 0C gives mode 1 and pid 0x0C. The size check requires every
  // byte the length byte promises to be present.
  if (b >= 2 && b <= 7) {
    if (size < static_cast<uint32_t>(b) + 5) return false;
    decoded.mode = request.Data[5];
    decoded.pid = request.Data[6];
    return true;
  }
  // In the mode-first form, the pid is the single byte after the mode.
  if (b == 1 || b == 9) {
    if (size < 6) return false;
    decoded.mode = b;
    decoded.pid = request.Data[5];
    return true;
  }
  return false;
}

uint32_t RequestCanId(const PASSTHRU_MSG& request) {
  return static_cast<uint32_t>(request.Data[0]) << 24 |
         static_cast<uint32_t>(request.Data[1]) << 16 |
         static_cast<uint32_t>(request.Data[2]) << 8 | request.Data[3];
}

uint32_t ResponseCanId(uint32_t reqCan) {
  // 11-bit ids: any id whose low byte is 0xDF maps to 0x7E8; the others flip bit 3, so 0x7E0 gives
  // 0x7E8.
  if (reqCan <= 0x7FF) return (reqCan & 0xFF) == 0xDF ? 0x7E8u : reqCan ^ 0x008u;
  if (reqCan == 0x18DB33F1u) return 0x18DAF110u;
  // Other 29-bit ids swap their two low bytes. For example, 0x18DA10F1 gives 0x18DAF110.
  return (reqCan & 0xFFFF0000u) | ((reqCan & 0xFFu) << 8) | ((reqCan >> 8) & 0xFFu);
}

}  // namespace tarvex::engine
