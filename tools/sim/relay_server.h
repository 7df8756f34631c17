// tarvex-sim's relay: the library's TCP transport served as usual, but with a device on a serial
// line in place of the built-in virtual vehicle: the line carried over TCP (the firmware in QEMU
// behind `-serial tcp:...`) or a serial port of this machine (a board). One library connection
// at a time.
//
// A line has no connection of its own, so for each library connection the relay finds out who
// is on the line by the serial-line rule (docs/protocol.md, "Serial line"): it keeps quiet until
// neither side has sent for 100 ms, asks with 01 00, asks again after 250 ms of silence and gives
// up after kIdentifyWithinMs. It then sends the device's identity frame to the library and
// forwards output reports to the device and input reports to the library, dropping identity
// frames the device sends later. The device connection stays open across library connections
// and is opened again when it dropped. A serial port is opened first by Listen, so that a port
// that is missing or refuses the rate stops tarvex-sim at once.
//
// The protocol's times (quiet, asking again, giving up, connection retries) come from the clock
// given, so tests move them on by hand; socket waits and sends are bounded in real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "device_line.h"
#include "platform/clock.h"
#include "platform/tcp/socket_shim.h"
#include "relay_device.h"
#include "wire/frames.h"

namespace tarvex::sim {

namespace net = platform::net;

struct RelayOptions {
  std::string listenHost = "127.0.0.1";
  uint16_t port = 0;   // 0: any free port
  RelayDevice device;  // a TCP address or a serial port
};

struct RelayStatus {
  std::string listening;    // "127.0.0.1:20534"
  std::string device;       // "127.0.0.1:5555", "/dev/ttyUSB0"
  std::string client;       // "" while nobody is connected
  bool identified = false;  // the device identified itself to the current client
  uint32_t connections = 0;
  uint32_t deviceConnections = 0;  // times the device's line was opened
  uint32_t identityRequests = 0;
  uint64_t reportsIn = 0;   // output reports forwarded to the device
  uint64_t reportsOut = 0;  // input reports forwarded to the library
  uint32_t problems = 0;    // raised with every new `problem`
  std::string problem;      // what went wrong last, for the log
};

class RelayServer {
 public:
  static constexpr uint32_t kAskAgainMs = 250;
  static constexpr uint32_t kIdentifyWithinMs = 3000;
  static constexpr uint32_t kConnectRetryMs = 250;

  RelayServer(RelayOptions options, platform::Clock& clock);
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Binds and listens (and opens a serial port); false with the reason.
  bool Listen(std::string& error);
  uint16_t Port() const { return port_; }
  const std::string& Listening() const { return status_.listening; }
  const std::string& DeviceName() const { return status_.device; }

  // Lines for the log, each with the connection's number: "#3 connected from
  // 127.0.0.1:40000", "#3 ended: ...". Set before Run; called on Run's thread.
  using EventFn = std::function<void(const std::string& line)>;
  void SetEventLog(EventFn log) { log_ = std::move(log); }

  // Serves library connections until `stop` becomes true (checked at least every 200 ms).
  // `onStatus` is called on every change and about every 250 ms while serving. False with the
  // reason when the listener fails.
  bool Run(const std::atomic<bool>& stop, const std::function<void(const RelayStatus&)>& onStatus,
           std::string& error);

 private:
  enum class Outcome { kDone, kClientGone, kDeviceGone, kStopped, kFailed };
  using StatusFn = std::function<void(const RelayStatus&)>;

  void Serve(net::Socket& client, const std::string& peer, const std::atomic<bool>& stop,
             const StatusFn& onStatus);
  Outcome Identify(net::Socket& client, const std::atomic<bool>& stop, const StatusFn& onStatus,
                   uint8_t (&identity)[wire::kIdentityFrameSize]);
  Outcome Forward(net::Socket& client, const std::atomic<bool>& stop, const StatusFn& onStatus);
  bool ConnectDevice();
  bool AskIdentity();
  bool SendToDevice(const uint8_t* data, size_t length);
  bool ReceiveFromDevice();
  void CloseDevice(const std::string& why);
  bool DeviceOpen() const { return line_ != nullptr && line_->IsOpen(); }
  void Problem(const std::string& text);

  RelayOptions options_;
  platform::Clock& clock_;
  net::Socket listener_;
  std::unique_ptr<DeviceLine> line_;
  wire::FrameAssembler deviceFrames_;
  wire::FrameAssembler clientFrames_;
  uint32_t lastSentMs_ = 0;  // the relay's last bytes to the device
  uint16_t port_ = 0;
  RelayStatus status_;
  EventFn log_;
};

}  // namespace tarvex::sim
