/*
 * Presents one TCP-served device as a HID bus with a single interface. Enumerate probes by
 * connecting and reading the identity frame, then closes again; Open connects anew and hands the
 * socket, with any bytes buffered after the identity frame, to a TcpDevice. Reports travel as
 * length-prefixed frames rebuilt by a FrameAssembler. A device turns unusable after its first
 * stream failure, and Interrupt lets another thread end a pending read as a timeout.
 */
#include "platform/tcp/tcp_bus.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/tcp/socket_shim.h"
#include "wire/frames.h"

namespace tarvex::platform {
namespace {

using wire::FrameAssembler;

// Receives into `frames` until it holds a whole frame or the deadline passes. False with a
// system error code when the connection ends, fails, breaks the framing, or the time runs out.
bool ReceiveFrame(const net::Socket& socket, FrameAssembler& frames, uint64_t deadline,
                  uint8_t* body, size_t& length, uint32_t& error) {
  // A frame already buffered is returned before any receive, so bytes that came in with an earlier
  // read are never left waiting on the socket.
  for (;;) {
    switch (frames.Take(body, length)) {
      case FrameAssembler::Result::kFrame:
        return true;
      case FrameAssembler::Result::kBad:
        error = net::ProtocolError();
        return false;
      case FrameAssembler::Result::kNone:
        break;
    }
    const uint64_t now = net::MonotonicMs();
    // A passed deadline becomes a wait of 0 rather than an underflowed huge one.
    const uint32_t left = now >= deadline ? 0u : static_cast<uint32_t>(deadline - now);
    const net::WaitStatus status = net::WaitSocket(socket, false, nullptr, left, error);
    if (status == net::WaitStatus::kTimeout) {
      error = net::TimedOutError();
      return false;
    }
    // With no waker kWoken cannot come back; on kFailed `error` already holds what WaitSocket
    // reported.
    if (status != net::WaitStatus::kReady) return false;
    const net::IoOutcome got = net::RecvSome(socket, frames.FreeSpace(), frames.FreeRoom());
    if (got.kind == net::IoOutcome::kClosed) {
      error = net::ConnectionResetError();
      return false;
    }
    if (got.kind == net::IoOutcome::kFailed) {
      error = got.error;
      return false;
    }
    // kWouldBlock simply loops to wait again. Whenever this receive is reached Take found less
    // than one whole frame (at most 67 bytes buffered), so FreeRoom is never zero here.
    if (got.kind == net::IoOutcome::kDone) frames.Commit(got.count);
  }
}

// Connects and reads the device's identity frame, each within its own bound.
bool ConnectDevice(const net::Endpoint& endpoint, const TcpTimeouts& timeouts, net::Socket& socket,
                   FrameAssembler& frames, uint16_t& vendorId, uint16_t& productId,
                   uint32_t& error) {
  if (!net::ConnectStream(endpoint, timeouts.connectMs, socket, error)) return false;
  uint8_t body[wire::kMaxFrameBody];
  size_t length = 0;
  // Each step has its own bound: connectMs covers the connect, and identityMs starts only after
  // it.
  const uint64_t deadline = net::MonotonicMs() + timeouts.identityMs;
  if (!ReceiveFrame(socket, frames, deadline, body, length, error)) return false;
  if (!wire::DecodeIdentity(body, length, vendorId, productId)) {
    error = net::ProtocolError();
    return false;
  }
  return true;
}

class TcpDevice final : public HidDevice {
 public:
  TcpDevice(net::Socket socket, const FrameAssembler& frames)
      : socket_(std::move(socket)), frames_(frames) {}

  bool Ready() const { return waker_.Valid(); }
  uint32_t WakerError() const { return waker_.CreateError(); }

  IoResult WriteReport(const uint8_t (&report)[kOutputReportSize], uint32_t timeoutMs) override {
    // After a break every call fails at once as deviceGone, without touching the socket.
    if (broken_.load()) return Gone(true);
    // The frame is a length byte equal to kOutputReportSize followed by the report; a partial send
    // resumes at `sent` after waiting for the socket to become writable.
    uint8_t frame[1 + kOutputReportSize];
    frame[0] = static_cast<uint8_t>(kOutputReportSize);
    std::memcpy(frame + 1, report, kOutputReportSize);
    const uint64_t deadline = net::MonotonicMs() + timeoutMs;
    size_t sent = 0;
    while (sent < sizeof frame) {
      const net::IoOutcome outcome = net::SendSome(socket_, frame + sent, sizeof frame - sent);
      if (outcome.kind == net::IoOutcome::kDone) {
        sent += outcome.count;
        continue;
      }
      // refusedAtOnce only when no byte of this frame has gone out.
      if (outcome.kind != net::IoOutcome::kWouldBlock) return Fail(outcome.error, sent == 0);
      const uint64_t now = net::MonotonicMs();
      uint32_t error = 0;
      const net::WaitStatus status =
          net::WaitSocket(socket_, true, nullptr,
                          now >= deadline ? 0u : static_cast<uint32_t>(deadline - now), error);
      if (status == net::WaitStatus::kFailed) return Fail(error, false);
      if (status == net::WaitStatus::kTimeout) {
        // Half a frame on the stream cannot be taken back: the device is lost from here on.
        if (sent > 0) MarkBroken(net::TimedOutError());
        // With nothing sent the stream is still in step, so the device stays usable after this
        // timeout.
        IoResult result;
        result.status = IoStatus::kTimeout;
        result.error = net::TimedOutError();
        return result;
      }
    }
    IoResult result;
    result.status = IoStatus::kOk;
    return result;
  }

  IoResult ReadReport(uint8_t (&report)[kInputReportSize], uint32_t timeoutMs) override {
    // A pending Interrupt ends this read at once as a timeout, even when a frame is already
    // buffered.
    if (TakeInterrupt()) return Timeout();
    if (broken_.load()) return Gone(true);
    const uint64_t deadline = net::MonotonicMs() + timeoutMs;
    // `waited` makes even a timeoutMs of 0 poll the socket once before a timeout is reported.
    bool waited = false;
    for (;;) {
      size_t length = 0;
      switch (frames_.Take(report, length)) {
        case FrameAssembler::Result::kFrame: {
          IoResult result;
          result.status = IoStatus::kOk;
          result.got = length;
          return result;
        }
        case FrameAssembler::Result::kBad:
          // refusedAtOnce when the bad length came from bytes buffered before this call waited.
          return Fail(net::ProtocolError(), !waited);
        case FrameAssembler::Result::kNone:
          break;
      }
      const uint64_t now = net::MonotonicMs();
      if (now >= deadline && waited) return Timeout();
      uint32_t error = 0;
      const net::WaitStatus status =
          net::WaitSocket(socket_, false, &waker_,
                          now >= deadline ? 0u : static_cast<uint32_t>(deadline - now), error);
      waited = true;
      if (status == net::WaitStatus::kTimeout) return Timeout();
      if (status == net::WaitStatus::kFailed) return Fail(error, false);
      if (status == net::WaitStatus::kWoken) {
        // Drained first so the same wake-up cannot end the next wait; if an earlier TakeInterrupt
        // already consumed the interrupt, the flag is false and the read goes on.
        waker_.Drain();
        if (TakeInterrupt()) return Timeout();
        continue;  // a wake-up already answered by an earlier read
      }
      const net::IoOutcome got = net::RecvSome(socket_, frames_.FreeSpace(), frames_.FreeRoom());
      if (got.kind == net::IoOutcome::kClosed) return Fail(net::ConnectionResetError(), false);
      if (got.kind == net::IoOutcome::kFailed) return Fail(got.error, false);
      if (got.kind == net::IoOutcome::kDone) frames_.Commit(got.count);
    }
  }

  void Interrupt() override {
    interrupted_.store(true);
    // The flag is set before the wake, so a reader woken by it finds the flag set.
    waker_.Wake();
  }

 private:
  bool TakeInterrupt() {
    // exchange clears the flag, so one Interrupt ends only one read.
    if (!interrupted_.exchange(false)) return false;
    waker_.Drain();
    return true;
  }

  static IoResult Timeout() {
    IoResult result;
    result.status = IoStatus::kTimeout;
    return result;
  }

  void MarkBroken(uint32_t error) {
    // The error is stored before the flag, so a thread that sees broken_ reads this error in Gone.
    brokenError_.store(error);
    broken_.store(true);
  }

  // Every failure of a stream leaves it unusable: a reset, an end, or bytes out of step.
  IoResult Fail(uint32_t error, bool refusedAtOnce) {
    MarkBroken(error);
    return Gone(refusedAtOnce);
  }

  IoResult Gone(bool refusedAtOnce) const {
    IoResult result;
    result.status = IoStatus::kFailed;
    result.refusedAtOnce = refusedAtOnce;
    result.error = brokenError_.load();
    result.deviceGone = true;
    return result;
  }

  net::Socket socket_;
  net::Waker waker_;
  FrameAssembler frames_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> broken_{false};
  std::atomic<uint32_t> brokenError_{0};
};

class TcpBus final : public HidBus {
 public:
  TcpBus(std::string hostPort, const net::Endpoint& endpoint, const TcpTimeouts& timeouts)
      : hostPort_(hostPort), path_("tcp:" + hostPort), endpoint_(endpoint), timeouts_(timeouts) {}

  bool Enumerate(const InterfaceVisitor& visit, uint32_t& error) override {
    // Only a failed networking start fails enumeration; an unreachable device yields no interface
    // and a reason in absent_.
    if (!net::StartNetworking(error)) return false;
    // The probe: a device that does not answer in time is simply not present. The connection
    // is closed again, so the simulator is free for the open that follows.
    net::Socket socket;
    FrameAssembler frames;
    HidInterfaceInfo info;
    uint32_t failure = 0;
    // Cleared on every call so a reason from an earlier probe does not outlive a later success.
    absent_.clear();
    if (ConnectDevice(endpoint_, timeouts_, socket, frames, info.vendorId, info.productId,
                      failure)) {
      info.path = path_;
      socket.Close();
      visit(info);
    } else {
      absent_ = "tcp " + hostPort_ + ": " + ProbeFailureText(failure);
    }
    return true;
  }

  std::string AbsentReason() const override { return absent_; }

  std::unique_ptr<HidDevice> Open(const std::string& path, OpenFailure& failure) override {
    failure = OpenFailure{};
    // Only the one path this bus reports, "tcp:" followed by the HOST:PORT text, is accepted;
    // anything else gets NotFoundError.
    if (path != path_) {
      failure.error = net::NotFoundError();
      return nullptr;
    }
    net::Socket socket;
    FrameAssembler frames;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    if (!ConnectDevice(endpoint_, timeouts_, socket, frames, vendorId, productId, failure.error)) {
      return nullptr;
    }
    // The assembler is copied with whatever followed the identity frame, so a report that arrived
    // early is not lost.
    auto device = std::make_unique<TcpDevice>(std::move(socket), frames);
    // A device whose waker could not be made is refused, with atEvents set and the waker's
    // creation error.
    if (!device->Ready()) {
      failure.atEvents = true;
      failure.error = device->WakerError();
      return nullptr;
    }
    return device;
  }

 private:
  // A connection that opens but never identifies itself is usually a simulator serving another
  // client (it takes one at a time), so the texts say so. They stay short: a client's
  // PassThruGetLastError buffer holds 80 characters.
  std::string ProbeFailureText(uint32_t error) const {
    // Matches the codes that ReceiveFrame and ConnectDevice set for a timeout, an end of stream
    // and a bad frame; any other code gets the system's own text.
    if (error == net::TimedOutError()) {
      return "no answer in time (busy with another client?)";
    }
    if (error == net::ConnectionResetError()) {
      return "closed without identifying itself (unplugged or busy?)";
    }
    if (error == net::ProtocolError()) return "not a tarvex device (bad identity frame)";
    return net::ErrorText(error);
  }

  std::string hostPort_;
  std::string path_;
  net::Endpoint endpoint_;
  TcpTimeouts timeouts_;
  std::string absent_;
};

}  // namespace

std::unique_ptr<HidBus> MakeTcpBus(const std::string& hostPort) {
  return MakeTcpBus(hostPort, TcpTimeouts{});
}

std::unique_ptr<HidBus> MakeTcpBus(const std::string& hostPort, const TcpTimeouts& timeouts) {
  std::string host;
  uint16_t port = 0;
  net::Endpoint endpoint;
  // Port 0 is refused (allowZeroPort stays false) and no name is looked up, so nothing touches the
  // network until Enumerate or Open.
  if (!net::SplitHostPort(hostPort, host, port) || !net::MakeEndpoint(host, port, endpoint)) {
    return nullptr;
  }
  return std::make_unique<TcpBus>(hostPort, endpoint, timeouts);
}

std::string TcpAddressProblem(const std::string& hostPort) {
  std::string host;
  uint16_t port = 0;
  net::Endpoint endpoint;
  const std::string prefix = "tcp " + hostPort + ": ";
  // The checks run in MakeTcpBus's order, so the text names the first step that refuses:
  // "myhost:5555" passes SplitHostPort but fails MakeEndpoint, giving "tcp myhost:5555: unknown
  // host (an address or localhost)".
  if (hostPort.empty()) return "tcp: no HOST:PORT given";
  if (!net::SplitHostPort(hostPort, host, port)) {
    return prefix + "not HOST:PORT with a port from 1 to 65535";
  }
  if (!net::MakeEndpoint(host, port, endpoint)) {
    return prefix + "unknown host (an address or localhost)";
  }
  return {};
}

}  // namespace tarvex::platform
