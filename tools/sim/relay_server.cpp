#include "relay_server.h"

#if defined(_WIN32)
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <algorithm>

#include "server_socket.h"
#include "wire/line_frame_reader.h"

namespace tarvex::sim {
namespace {

using platform::TickDiff;
using platform::TicksSince;

constexpr uint32_t kPollMs = 10;
constexpr uint64_t kStatusEveryMs = 250;
// The device forgets a partial frame after this long without a byte; a host that keeps quiet
// as long finds it reading length bytes again.
constexpr uint32_t kQuietMs = wire::kPartialFrameTimeoutMs;

struct Readable {
  bool client = false;
  bool device = false;
};

// Waits at most timeoutMs until `client` or, when open, `device` has something to read. A closed
// or reset connection (or a port that hung up) counts as readable, so that the next receive
// names it.
Readable WaitReadable(const net::Socket& client, const DeviceLine* device, uint32_t timeoutMs) {
  Readable ready;
  const bool both = device != nullptr && device->IsOpen();
  const net::SocketHandle deviceHandle = both ? device->WaitHandle() : net::SocketHandle{};
#if defined(_WIN32)
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(client.Handle(), &readSet);
  if (both) FD_SET(deviceHandle, &readSet);
  timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  if (::select(0, &readSet, nullptr, nullptr, &tv) <= 0) return ready;
  ready.client = FD_ISSET(client.Handle(), &readSet) != 0;
  ready.device = both && FD_ISSET(deviceHandle, &readSet) != 0;
#else
  pollfd fds[2] = {};
  fds[0].fd = client.Handle();
  fds[0].events = POLLIN;
  fds[1].fd = deviceHandle;
  fds[1].events = POLLIN;
  // An interrupted wait reports nothing; every caller waits again.
  if (::poll(fds, both ? 2 : 1, static_cast<int>(timeoutMs)) <= 0) return ready;
  ready.client = fds[0].revents != 0;
  ready.device = both && fds[1].revents != 0;
#endif
  return ready;
}

// Receives what `socket` holds into `frames`; false when the connection is gone.
bool Receive(const net::Socket& socket, wire::FrameAssembler& frames) {
  if (frames.FreeRoom() == 0) return false;
  const net::IoOutcome got = net::RecvSome(socket, frames.FreeSpace(), frames.FreeRoom());
  if (got.kind == net::IoOutcome::kClosed || got.kind == net::IoOutcome::kFailed) return false;
  if (got.kind == net::IoOutcome::kDone) frames.Commit(got.count);
  return true;
}

// The library takes every frame after the identity as one input report, in either layout (L
// first, or report id 00 and then L). The identity frame (N = 4, the vendor id first) is told
// apart by its first byte, which an input report of that size cannot have: neither its L (3) nor
// the report id 00.
enum class DeviceFrame { kInputReport, kIdentity };

DeviceFrame Classify(const uint8_t* body, size_t length) {
  const bool identity = length == wire::kIdentityBody && body[0] != length - 1 && body[0] != 0;
  return identity ? DeviceFrame::kIdentity : DeviceFrame::kInputReport;
}

uint32_t Later(uint32_t a, uint32_t b) {
  return TickDiff(a, b) >= 0 ? a : b;
}

}  // namespace

RelayServer::RelayServer(RelayOptions options, platform::Clock& clock)
    : options_(std::move(options)), clock_(clock) {}

bool RelayServer::Listen(std::string& error) {
  const RelayDevice& device = options_.device;
  if (!device.serialPath.empty()) {
    line_ = MakeSerialDeviceLine(device.serialPath, device.baud);
    if (line_ == nullptr) {
      error = "serial ports are not supported on this system; relay the port over TCP instead";
      return false;
    }
  } else {
    net::Endpoint endpoint;
    if (!net::MakeEndpoint(device.host, device.port, endpoint) || device.port == 0) {
      error = "not a device address: " + device.host + ":" + std::to_string(device.port);
      return false;
    }
    line_ = MakeTcpDeviceLine(endpoint);
  }
  status_.device = line_->Name();
  if (!sim::Listen(options_.listenHost, options_.port, listener_, port_, status_.listening,
                   error)) {
    return false;
  }
  if (!device.serialPath.empty() && !ConnectDevice()) {
    error = status_.problem;
    return false;
  }
  return true;
}

bool RelayServer::Run(const std::atomic<bool>& stop, const StatusFn& onStatus, std::string& error) {
  onStatus(status_);
  return ServeConnections(
      listener_, stop,
      [&](net::Socket& client, const std::string& peer) { Serve(client, peer, stop, onStatus); },
      error);
}

void RelayServer::Serve(net::Socket& client, const std::string& peer, const std::atomic<bool>& stop,
                        const StatusFn& onStatus) {
  ++status_.connections;
  status_.client = peer;
  status_.identified = false;
  const std::string number = "#" + std::to_string(status_.connections) + " ";
  if (log_) log_(number + "connected from " + peer);
  onStatus(status_);
  clientFrames_.Clear();
  uint8_t identity[wire::kIdentityFrameSize];
  Outcome outcome = Identify(client, stop, onStatus, identity);
  if (outcome == Outcome::kDone) {
    if (SendAll(client, identity, sizeof identity)) {
      status_.identified = true;
      onStatus(status_);
      outcome = Forward(client, stop, onStatus);
    }
  }
  // The library sees a device gone as a closed connection, whatever the cause; the log says
  // the cause before the connection closes.
  if (outcome == Outcome::kFailed || outcome == Outcome::kDeviceGone) {
    Problem(status_.problem + "; closed the library's connection from " + peer);
    onStatus(status_);
  }
  client.Close();
  if (log_) {
    // kDone here: the identity could not be sent.
    const char* why = outcome == Outcome::kStopped      ? "tarvex-sim stopped"
                      : outcome == Outcome::kClientGone ? "the host closed the connection"
                      : outcome == Outcome::kDone       ? "the host takes no bytes"
                                                        : "closed by the relay (see above)";
    log_(number + "ended: " + why);
  }
  status_.client.clear();
  status_.identified = false;
  onStatus(status_);
}

RelayServer::Outcome RelayServer::Identify(net::Socket& client, const std::atomic<bool>& stop,
                                           const StatusFn& onStatus,
                                           uint8_t (&identity)[wire::kIdentityFrameSize]) {
  const uint32_t start = clock_.NowMs();
  uint32_t lastHeard = start;  // quiet is counted from here, whatever came before
  uint32_t nextConnect = start;
  uint32_t askedAt = 0;
  bool asked = false;
  std::string connectError;
  deviceFrames_.Clear();
  while (!stop.load()) {
    const uint32_t now = clock_.NowMs();
    if (TicksSince(now, start) >= kIdentifyWithinMs) {
      status_.problem = DeviceOpen()
                            ? "device " + status_.device + " did not identify itself within " +
                                  std::to_string(kIdentifyWithinMs) + " ms"
                            : connectError;
      return Outcome::kFailed;
    }
    if (!DeviceOpen() && TickDiff(now, nextConnect) >= 0) {
      if (ConnectDevice()) {
        lastHeard = now;
        asked = false;
        onStatus(status_);
      } else {
        connectError = status_.problem;
        nextConnect = now + kConnectRetryMs;
      }
    }
    if (DeviceOpen()) {
      const bool ask = asked ? TicksSince(now, Later(askedAt, lastHeard)) >= kAskAgainMs
                             : TicksSince(now, Later(lastSentMs_, lastHeard)) >= kQuietMs;
      if (ask) {
        // Whatever came before the question is of no use and may be a frame cut in two.
        deviceFrames_.Clear();
        if (AskIdentity()) {
          asked = true;
          askedAt = now;
        }
        continue;
      }
    }

    const Readable ready = WaitReadable(client, line_.get(), kPollMs);
    // A library does not send before it has the identity; what it sends is kept for later.
    if (ready.client && !Receive(client, clientFrames_)) return Outcome::kClientGone;
    if (!ready.device) continue;
    if (!ReceiveFromDevice()) {
      CloseDevice("device " + status_.device + " closed the line");
      nextConnect = clock_.NowMs();
      continue;
    }
    lastHeard = clock_.NowMs();
    uint8_t body[wire::kMaxFrameBody];
    size_t length = 0;
    wire::FrameAssembler::Result result;
    while ((result = deviceFrames_.Take(body, length)) == wire::FrameAssembler::Result::kFrame) {
      if (asked && Classify(body, length) == DeviceFrame::kIdentity) {
        identity[0] = static_cast<uint8_t>(length);
        std::copy(body, body + length, identity + 1);
        return Outcome::kDone;
      }
    }
    // Out of step (the line was joined in the middle of a frame): the next question resyncs.
    if (result == wire::FrameAssembler::Result::kBad) deviceFrames_.Clear();
  }
  return Outcome::kStopped;
}

RelayServer::Outcome RelayServer::Forward(net::Socket& client, const std::atomic<bool>& stop,
                                          const StatusFn& onStatus) {
  uint64_t lastStatus = net::MonotonicMs();
  bool clientReady = clientFrames_.Buffered() != 0;  // frames that came before the identity
  while (!stop.load()) {
    bool deviceReady = false;
    if (!clientReady) {
      const Readable ready = WaitReadable(client, line_.get(), kPollMs);
      clientReady = ready.client;
      deviceReady = ready.device;
    }
    uint8_t body[wire::kMaxFrameBody];
    size_t length = 0;
    wire::FrameAssembler::Result result;
    if (clientReady) {
      clientReady = false;
      if (clientFrames_.FreeRoom() != 0 && !Receive(client, clientFrames_)) {
        return Outcome::kClientGone;
      }
      while ((result = clientFrames_.Take(body, length)) == wire::FrameAssembler::Result::kFrame) {
        // Output reports only: the identity request is the relay's own business.
        if (length != wire::kOutputReportSize) continue;
        uint8_t frame[1 + wire::kMaxFrameBody];
        frame[0] = static_cast<uint8_t>(length);
        std::copy(body, body + length, frame + 1);
        if (!SendToDevice(frame, 1 + length)) return Outcome::kDeviceGone;
        ++status_.reportsIn;
      }
      if (result == wire::FrameAssembler::Result::kBad) {
        status_.problem = "the library's frames are out of step";
        return Outcome::kFailed;
      }
    }
    if (deviceReady) {
      if (!ReceiveFromDevice()) {
        CloseDevice("device " + status_.device + " closed the line");
        return Outcome::kDeviceGone;
      }
      while ((result = deviceFrames_.Take(body, length)) == wire::FrameAssembler::Result::kFrame) {
        // Identity frames answer a question nobody asked now (or announce a restart).
        if (Classify(body, length) != DeviceFrame::kInputReport) continue;
        uint8_t frame[1 + wire::kMaxFrameBody];
        frame[0] = static_cast<uint8_t>(length);
        std::copy(body, body + length, frame + 1);
        if (!SendAll(client, frame, 1 + length)) return Outcome::kClientGone;
        ++status_.reportsOut;
      }
      if (result == wire::FrameAssembler::Result::kBad) {
        // The next connection's identification finds the frames again.
        deviceFrames_.Clear();
        status_.problem = "device " + status_.device + " sent frames out of step";
        return Outcome::kFailed;
      }
    }
    const uint64_t now = net::MonotonicMs();
    if (now - lastStatus >= kStatusEveryMs) {
      lastStatus = now;
      onStatus(status_);
    }
  }
  return Outcome::kStopped;
}

bool RelayServer::ConnectDevice() {
  std::string problem;
  if (!line_->Open(problem)) {
    status_.problem = problem;
    return false;
  }
  ++status_.deviceConnections;
  deviceFrames_.Clear();
  lastSentMs_ = clock_.NowMs();
  return true;
}

bool RelayServer::AskIdentity() {
  ++status_.identityRequests;
  return SendToDevice(wire::kIdentityRequestFrame, sizeof wire::kIdentityRequestFrame);
}

bool RelayServer::ReceiveFromDevice() {
  if (deviceFrames_.FreeRoom() == 0) return false;
  size_t count = 0;
  const DeviceLine::Received got =
      line_->Receive(deviceFrames_.FreeSpace(), deviceFrames_.FreeRoom(), count);
  if (got == DeviceLine::Received::kGone) return false;
  if (got == DeviceLine::Received::kBytes) deviceFrames_.Commit(count);
  return true;
}

bool RelayServer::SendToDevice(const uint8_t* data, size_t length) {
  lastSentMs_ = clock_.NowMs();
  if (line_->Send(data, length)) return true;
  CloseDevice("device " + status_.device + " does not take bytes");
  return false;
}

void RelayServer::CloseDevice(const std::string& why) {
  line_->Close();
  deviceFrames_.Clear();
  status_.problem = why;
}

void RelayServer::Problem(const std::string& text) {
  status_.problem = text;
  ++status_.problems;
}

}  // namespace tarvex::sim
