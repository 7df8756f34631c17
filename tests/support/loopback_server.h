// The device's end of a TCP transport test: a loopback listener whose connections the test
// scripts by hand, a frame at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tcp/socket_shim.h"
#include "wire/frames.h"

namespace tarvex::testing {

class LoopbackServer {
 public:
  using Bytes = std::vector<uint8_t>;

  LoopbackServer() {
    platform::net::Endpoint any;
    EXPECT_TRUE(platform::net::MakeEndpoint("127.0.0.1", 0, any));
    uint32_t error = 0;
    EXPECT_TRUE(platform::net::ListenStream(any, 4, listener_, error)) << error;
    platform::net::Endpoint local;
    EXPECT_TRUE(platform::net::LocalEndpoint(listener_, local));
    port_ = platform::net::EndpointPort(local);
  }

  uint16_t Port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // For a test that accepts on its own schedule.
  const platform::net::Socket& Listener() const { return listener_; }
  std::string Path() const { return "tcp:" + HostPort(); }

  platform::net::Socket Accept() {
    platform::net::Socket client;
    uint32_t error = 0;
    EXPECT_EQ(platform::net::AcceptStream(listener_, 10000, client, nullptr, error),
              platform::net::WaitStatus::kReady);
    return client;
  }

  // Accepts the next connection and sends the identity frame on it.
  platform::net::Socket AcceptAndIdentify(uint16_t vendorId, uint16_t productId) {
    platform::net::Socket client = Accept();
    uint8_t identity[wire::kIdentityFrameSize];
    wire::EncodeIdentity(vendorId, productId, identity);
    Send(client, Bytes(identity, identity + sizeof identity));
    return client;
  }

  static void Send(const platform::net::Socket& socket, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const platform::net::IoOutcome outcome =
          platform::net::SendSome(socket, bytes.data() + sent, bytes.size() - sent);
      if (outcome.kind == platform::net::IoOutcome::kDone) {
        sent += outcome.count;
        continue;
      }
      uint32_t error = 0;
      ASSERT_EQ(platform::net::WaitSocket(socket, true, nullptr, 10000, error),
                platform::net::WaitStatus::kReady);
    }
  }

  static Bytes Receive(const platform::net::Socket& socket, size_t count) {
    Bytes bytes(count);
    size_t got = 0;
    while (got < count) {
      uint32_t error = 0;
      if (platform::net::WaitSocket(socket, false, nullptr, 10000, error) !=
          platform::net::WaitStatus::kReady) {
        break;
      }
      const platform::net::IoOutcome outcome =
          platform::net::RecvSome(socket, bytes.data() + got, count - got);
      if (outcome.kind != platform::net::IoOutcome::kDone) break;
      got += outcome.count;
    }
    bytes.resize(got);
    return bytes;
  }

  // Waits (bounded) until the host has sent something, without reading it.
  static bool AwaitInput(const platform::net::Socket& socket) {
    uint32_t error = 0;
    return platform::net::WaitSocket(socket, false, nullptr, 10000, error) ==
           platform::net::WaitStatus::kReady;
  }

 private:
  platform::net::Socket listener_;
  uint16_t port_ = 0;
};

}  // namespace tarvex::testing
