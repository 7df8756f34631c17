// tarvex-sim's server: the virtual vehicle over TCP, one connection at a time, with the
// framing of wire/frames.h. Each connection meets a fresh device (no session, no
// queued answers) on the same living vehicle model, whose drive cycle goes on between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/tcp/socket_shim.h"
#include "sim/scenario.h"
#include "sim/vehicle_model.h"
#include "wire/wire_constants.h"

namespace tarvex::sim {

namespace net = platform::net;

class VirtualVehicle;

struct SimOptions {
  std::string listenHost = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  uint16_t vendorId = wire::kDefaultVendorId;
  uint16_t productId = wire::kDefaultProductId;
  bool hasMasterKey = false;  // else the build's default key
  uint8_t masterKey[16] = {};
  ScenarioFaults faults;
};

struct SimStatus {
  std::string listening;  // "127.0.0.1:20534"
  std::string client;     // "" while nobody is connected
  uint32_t connections = 0;
  uint64_t reportsIn = 0;
  uint64_t reportsOut = 0;
  bool secure = false;
};

class SimServer {
 public:
  SimServer(SimOptions options, std::shared_ptr<VehicleModel> model, platform::Clock& clock,
            platform::Crypto& crypto);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds and listens; false with the reason.
  bool Listen(std::string& error);
  uint16_t Port() const;
  const std::string& Listening() const { return status_.listening; }  // "127.0.0.1:20534"

  // Lines for the log, each with the connection's number: "#3 connected from
  // 127.0.0.1:40000", a failed handshake (a problem: why a library's open failed), a fault the
  // device commits, "#3 ended: ...". Set before Run; called on Run's thread.
  using EventFn = std::function<void(const std::string& line, bool problem)>;
  void SetEventLog(EventFn log) { log_ = std::move(log); }

  // Serves connections until `stop` becomes true (checked at least every 200 ms). `onStatus`
  // is called on every change and about every 250 ms while serving. False with the reason when
  // the listener fails.
  bool Run(const std::atomic<bool>& stop, const std::function<void(const SimStatus&)>& onStatus,
           std::string& error);

 private:
  void Serve(net::Socket& client, const std::string& peer, const std::atomic<bool>& stop,
             const std::function<void(const SimStatus&)>& onStatus);
  std::unique_ptr<VirtualVehicle> NewDevice();
  void Log(const std::string& text, bool problem = false) const;
  void LogDeviceEvents(VirtualVehicle& vehicle) const;

  SimOptions options_;
  std::shared_ptr<VehicleModel> model_;
  platform::Clock& clock_;
  platform::Crypto& crypto_;
  net::Socket listener_;
  uint16_t port_ = 0;
  SimStatus status_;
  EventFn log_;
};

// Applies fault switches to a device, as a scenario's [faults] section or the command line
// names them.
void ApplyFaults(const ScenarioFaults& faults, VirtualVehicle& vehicle);

}  // namespace tarvex::sim
