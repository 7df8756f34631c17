// Sending on the non-blocking sockets of tarvex-sim's servers, with a bounded wait for room.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tcp/socket_shim.h"

namespace tarvex::sim {

inline constexpr uint32_t kSendWaitMs = 2000;

// Sends all bytes, waiting at most kSendWaitMs for room; false when the peer is gone or stuck.
bool SendAll(const platform::net::Socket& socket, const uint8_t* data, size_t length);

}  // namespace tarvex::sim
