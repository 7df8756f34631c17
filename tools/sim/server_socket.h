// The sockets of tarvex-sim's servers: the listener, and sending with a bounded wait for room.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/tcp/socket_shim.h"

namespace tarvex::sim {

inline constexpr uint32_t kSendWaitMs = 2000;

// Sends all bytes, waiting at most kSendWaitMs for room; false when the peer is gone or stuck.
bool SendAll(const platform::net::Socket& socket, const uint8_t* data, size_t length);

// Listens on `host`:`port` (0: any free port) and gives the port taken and its "HOST:PORT"
// text; false with the reason.
bool Listen(const std::string& host, uint16_t port, platform::net::Socket& listener,
            uint16_t& taken, std::string& listening, std::string& error);

// Hands each connection to `serve`, one at a time, until `stop` becomes true (checked at least
// every 200 ms); false with the reason when the listener fails.
bool ServeConnections(
    const platform::net::Socket& listener, const std::atomic<bool>& stop,
    const std::function<void(platform::net::Socket& client, const std::string& peer)>& serve,
    std::string& error);

}  // namespace tarvex::sim
