#include <algorithm>

#include "elm_face.h"
#include "server_socket.h"

namespace tarvex::sim {

namespace net = platform::net;

namespace {

// The longest wait for input, so that `stop` is seen in time.
constexpr uint32_t kPollMs = 50;

}  // namespace

ElmTcpFace::ElmTcpFace(std::string host, uint16_t port, std::shared_ptr<VehicleModel> model,
                       platform::Clock& clock, ElmFaceOptions options)
    : host_(std::move(host)),
      requestedPort_(port),
      model_(std::move(model)),
      clock_(clock),
      options_(std::move(options)) {}

bool ElmTcpFace::Listen(std::string& error) {
  return sim::Listen(host_, requestedPort_, listener_, port_, listening_, error);
}

bool ElmTcpFace::Run(const std::atomic<bool>& stop, std::string& error) {
  return ServeConnections(
      listener_, stop, [&](net::Socket& client, const std::string&) { Serve(client, stop); },
      error);
}

void ElmTcpFace::Serve(net::Socket& client, const std::atomic<bool>& stop) {
  ElmSession session(model_, clock_, options_);
  while (!stop.load()) {
    const uint32_t wait = std::min(session.MsUntilDue().value_or(kPollMs), kPollMs);
    uint32_t code = 0;
    const net::WaitStatus status = net::WaitSocket(client, false, nullptr, wait, code);
    if (status == net::WaitStatus::kFailed) break;
    if (status == net::WaitStatus::kReady) {
      uint8_t bytes[512];
      const net::IoOutcome got = net::RecvSome(client, bytes, sizeof bytes);
      if (got.kind == net::IoOutcome::kClosed || got.kind == net::IoOutcome::kFailed) break;
      if (got.kind == net::IoOutcome::kDone) session.Feed(bytes, got.count);
    }
    const std::string text = session.TakeDue();
    if (!text.empty() &&
        !SendAll(client, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
      break;
    }
    if (session.ResetRequested()) {
      net::ResetConnection(client);
      break;
    }
  }
  client.Close();
}

}  // namespace tarvex::sim
