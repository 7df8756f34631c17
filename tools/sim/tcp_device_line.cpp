#include "device_line.h"
#include "server_socket.h"

namespace tarvex::sim {
namespace {

namespace net = platform::net;

constexpr uint32_t kConnectWaitMs = 1000;

class TcpDeviceLine final : public DeviceLine {
 public:
  explicit TcpDeviceLine(const net::Endpoint& endpoint)
      : endpoint_(endpoint), name_(net::FormatEndpoint(endpoint)) {}

  const std::string& Name() const override { return name_; }

  bool Open(std::string& problem) override {
    uint32_t code = 0;
    if (net::ConnectStream(endpoint_, kConnectWaitMs, socket_, code)) return true;
    problem = "device " + name_ + ": " + net::ErrorText(code);
    return false;
  }
  bool IsOpen() const override { return socket_.Valid(); }
  void Close() override { socket_.Close(); }
  net::SocketHandle WaitHandle() const override { return socket_.Handle(); }

  // A device on an emulator's serial port arrives byte by byte, each sent with Nagle's delay:
  // acknowledged at once, the next byte follows without waiting for the delayed-ACK timer.
  Received Receive(uint8_t* data, size_t capacity, size_t& count) override {
    const net::IoOutcome got = net::RecvSome(socket_, data, capacity);
    if (got.kind == net::IoOutcome::kClosed || got.kind == net::IoOutcome::kFailed) {
      return Received::kGone;
    }
    net::AcknowledgeAtOnce(socket_);
    if (got.kind != net::IoOutcome::kDone) return Received::kNothing;
    count = got.count;
    return Received::kBytes;
  }

  bool Send(const uint8_t* data, size_t length) override { return SendAll(socket_, data, length); }

 private:
  const net::Endpoint endpoint_;
  const std::string name_;
  net::Socket socket_;
};

}  // namespace

std::unique_ptr<DeviceLine> MakeTcpDeviceLine(const net::Endpoint& endpoint) {
  return std::make_unique<TcpDeviceLine>(endpoint);
}

}  // namespace tarvex::sim
