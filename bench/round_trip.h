// Live requests through the library's exports, as an application polls.
#pragma once

#include <cstdint>
#include <cstring>

#include "interface/library.h"

namespace tarvex::bench {

// A functional mode 1 request for `pid` on ISO 15765.
inline PASSTHRU_MSG Mode1(uint8_t pid) {
  PASSTHRU_MSG msg{};
  msg.ProtocolID = TARVEX_PROTOCOL_ISO15765;
  const uint8_t data[7] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, pid};
  std::memcpy(msg.Data, data, sizeof data);
  msg.DataSize = sizeof data;
  return msg;
}

// Writes one request, answered before the write returns (the default mode), and reads what it
// queued; returns the number of messages read.
inline uint32_t RoundTrip(Library& lib, uint32_t channel, const PASSTHRU_MSG& request) {
  PASSTHRU_MSG out[4];
  uint32_t n = 1;
  lib.PassThruWriteMsgs(channel, &request, &n, 0);
  n = 4;
  lib.PassThruReadMsgs(channel, out, &n, 0);
  return n;
}

}  // namespace tarvex::bench
