/*
 * Gives the servers a bounded send, a listener and an accept loop. Listen reads back the bound
 * endpoint, so port 0 reports the port the system chose. ServeConnections waits 200 ms per accept
 * so that `stop` is checked again. It calls `serve` on its own thread, so a second client waits in
 * the backlog of 4 until the first is done.
 */
#include "server_socket.h"

namespace tarvex::sim {

namespace net = platform::net;

namespace {

constexpr uint32_t kAcceptWaitMs = 200;

}  // namespace

bool SendAll(const net::Socket& socket, const uint8_t* data, size_t length) {
  // One deadline covers the whole send, so a peer taking a byte at a time still ends within 2000
  // ms in all.
  const uint64_t deadline = net::MonotonicMs() + kSendWaitMs;
  size_t sent = 0;
  while (sent < length) {
    const net::IoOutcome outcome = net::SendSome(socket, data + sent, length - sent);
    if (outcome.kind == net::IoOutcome::kDone) {
      sent += outcome.count;
      continue;
    }
    // A closed or failed socket ends the send at once.
    if (outcome.kind != net::IoOutcome::kWouldBlock) return false;
    const uint64_t now = net::MonotonicMs();
    uint32_t error = 0;
    if (now >= deadline ||
        net::WaitSocket(socket, true, nullptr, static_cast<uint32_t>(deadline - now), error) !=
            net::WaitStatus::kReady) {
      return false;
    }
  }
  return true;
}

bool Listen(const std::string& host, uint16_t port, net::Socket& listener, uint16_t& taken,
            std::string& listening, std::string& error) {
  net::Endpoint endpoint;
  if (!net::MakeEndpoint(host, port, endpoint)) {
    error = "not an address: " + host;
    return false;
  }
  uint32_t code = 0;
  if (!net::ListenStream(endpoint, 4, listener, code)) {
    error = "cannot listen on " + net::FormatEndpoint(endpoint) + ": " + net::ErrorText(code);
    return false;
  }
  net::Endpoint local;
  // When LocalEndpoint fails the requested endpoint is reported, so a request for port 0 then
  // gives 0.
  if (net::LocalEndpoint(listener, local)) endpoint = local;
  taken = net::EndpointPort(endpoint);
  listening = net::FormatEndpoint(endpoint);
  return true;
}

bool ServeConnections(const net::Socket& listener, const std::atomic<bool>& stop,
                      const std::function<void(net::Socket&, const std::string&)>& serve,
                      std::string& error) {
  while (!stop.load()) {
    net::Socket client;
    net::Endpoint peer;
    uint32_t code = 0;
    const net::WaitStatus status = net::AcceptStream(listener, kAcceptWaitMs, client, &peer, code);
    if (status == net::WaitStatus::kFailed) {
      error = "accept failed (error " + std::to_string(code) + ")";
      return false;
    }
    // Any other status loops back to check `stop`.
    if (status == net::WaitStatus::kReady) serve(client, net::FormatEndpoint(peer));
  }
  return true;
}

}  // namespace tarvex::sim
