#include "sim_server.h"

#include <algorithm>
#include <string>

#include "server_socket.h"
#include "sim/virtual_vehicle.h"
#include "wire/frames.h"

namespace tarvex::sim {
namespace {

// Short, so that answers held back by the answer-delay fault leave close to their time.
constexpr uint32_t kPollMs = 10;
constexpr uint64_t kStatusEveryMs = 250;

}  // namespace

void ApplyFaults(const ScenarioFaults& faults, VirtualVehicle& vehicle) {
  vehicle.SetAnswerDelayMs(faults.answerDelayMs);
  vehicle.SetAnswerSplit(faults.answerSplit);
  vehicle.SetLegacyFirmware(faults.legacyFirmware);
  vehicle.SetNoElmBanner(faults.noElmBanner);
  vehicle.SetUnplugged(faults.unplugged);
  vehicle.SetReportIdInInputReports(faults.inputReportId);
  if (faults.withholdNextAnswer) vehicle.WithholdNextAnswer();
  if (faults.lockedNoticeNextCommand) vehicle.SendLockedNoticeForNextCommand();
  if (faults.corruptNextTag) vehicle.CorruptNextTag();
  for (const auto& [modePid, text] : faults.pidErrors) {
    vehicle.SetPidError(modePid.first, modePid.second, text);
  }
  for (const ScheduledFault& fault : faults.schedule) vehicle.ScheduleFault(fault);
}

SimServer::SimServer(SimOptions options, std::shared_ptr<VehicleModel> model,
                     platform::Clock& clock, platform::Crypto& crypto)
    : options_(std::move(options)), model_(std::move(model)), clock_(clock), crypto_(crypto) {}

SimServer::~SimServer() {
  platform::SecureZero(options_.masterKey, sizeof options_.masterKey);
}

bool SimServer::Listen(std::string& error) {
  return sim::Listen(options_.listenHost, options_.port, listener_, port_, status_.listening,
                     error);
}

uint16_t SimServer::Port() const {
  return port_;
}

std::unique_ptr<VirtualVehicle> SimServer::NewDevice() {
  auto vehicle = std::make_unique<VirtualVehicle>(crypto_, clock_);
  vehicle->SetIds(options_.vendorId, options_.productId);
  if (options_.hasMasterKey) vehicle->SetMasterKey(options_.masterKey);
  vehicle->SetModel(model_);
  ApplyFaults(options_.faults, *vehicle);
  return vehicle;
}

bool SimServer::Run(const std::atomic<bool>& stop,
                    const std::function<void(const SimStatus&)>& onStatus, std::string& error) {
  onStatus(status_);
  return ServeConnections(
      listener_, stop,
      [&](net::Socket& client, const std::string& peer) { Serve(client, peer, stop, onStatus); },
      error);
}

void SimServer::Log(const std::string& text, bool problem) const {
  if (log_) log_("#" + std::to_string(status_.connections) + " " + text, problem);
}

void SimServer::LogDeviceEvents(VirtualVehicle& vehicle) const {
  for (const VirtualVehicle::Event& event : vehicle.TakeEvents()) Log(event.text, event.problem);
}

void SimServer::Serve(net::Socket& client, const std::string& peer, const std::atomic<bool>& stop,
                      const std::function<void(const SimStatus&)>& onStatus) {
  auto vehicle = NewDevice();
  ++status_.connections;
  status_.client = peer;
  status_.secure = false;
  Log("connected from " + peer);
  onStatus(status_);
  const uint64_t reportsIn = status_.reportsIn;
  const uint64_t reportsOut = status_.reportsOut;
  auto finish = [&](const char* why) {
    client.Close();
    vehicle->HostGone();
    LogDeviceEvents(*vehicle);
    Log(std::string("ended: ") + why + ", " + std::to_string(status_.reportsIn - reportsIn) + "/" +
        std::to_string(status_.reportsOut - reportsOut) + " reports");
    status_.client.clear();
    status_.secure = false;
    onStatus(status_);
  };
  // An unplugged device never identifies itself, so the host does not list it.
  uint8_t identity[wire::kIdentityFrameSize];
  wire::EncodeIdentity(vehicle->VendorId(), vehicle->ProductId(), identity);
  if (vehicle->Unplugged()) return finish("closed unidentified (the device is unplugged)");
  if (!SendAll(client, identity, sizeof identity)) return finish("the host takes no bytes");

  wire::FrameAssembler frames;
  uint64_t lastStatus = net::MonotonicMs();
  const char* why = "tarvex-sim stopped";
  while (!stop.load()) {
    uint32_t code = 0;
    const net::WaitStatus status = net::WaitSocket(client, false, nullptr, kPollMs, code);
    if (status == net::WaitStatus::kFailed) {
      why = "the connection failed";
      break;
    }
    if (status == net::WaitStatus::kReady) {
      const net::IoOutcome got = net::RecvSome(client, frames.FreeSpace(), frames.FreeRoom());
      if (got.kind == net::IoOutcome::kClosed || got.kind == net::IoOutcome::kFailed) {
        why = got.kind == net::IoOutcome::kClosed ? "the host closed the connection"
                                                  : "the connection failed";
        break;
      }
      if (got.kind == net::IoOutcome::kDone) frames.Commit(got.count);
      uint8_t body[wire::kMaxFrameBody];
      size_t length = 0;
      wire::FrameAssembler::Result result;
      while ((result = frames.Take(body, length)) == wire::FrameAssembler::Result::kFrame) {
        vehicle->AcceptOutputReport(body, length);
        ++status_.reportsIn;
      }
      LogDeviceEvents(*vehicle);
      // A host out of step with the framing cannot be followed: end the connection.
      if (result == wire::FrameAssembler::Result::kBad) {
        why = "the host's frames are out of step";
        break;
      }
      // The reset fault: the device goes away as a crashed peer would, without an orderly end.
      if (vehicle->Unplugged()) {
        net::ResetConnection(client);
        why = "reset by the device";
        break;
      }
    }
    uint8_t report[platform::kInputReportSize];
    size_t got = 0;
    bool sendFailed = false;
    while (!sendFailed && vehicle->TakeInputReport(report, got)) {
      uint8_t frame[1 + platform::kInputReportSize];
      const size_t n = got < sizeof report ? got : sizeof report;
      frame[0] = static_cast<uint8_t>(n);
      std::copy(report, report + n, frame + 1);
      sendFailed = n == 0 || !SendAll(client, frame, n + 1);
      ++status_.reportsOut;
    }
    if (sendFailed) {
      why = "the host takes no more bytes";
      break;
    }
    const bool secure = vehicle->SecureSessionEstablished();
    const uint64_t now = net::MonotonicMs();
    if (secure != status_.secure || now - lastStatus >= kStatusEveryMs) {
      status_.secure = secure;
      lastStatus = now;
      onStatus(status_);
    }
  }
  finish(why);
}

}  // namespace tarvex::sim
