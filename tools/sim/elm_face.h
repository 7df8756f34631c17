// tarvex-sim's ELM327 faces: the vehicle as plain ELM327 text, beside the library's transport.
// ElmTcpFace serves it on a TCP port, as Wi-Fi adapters do (raw bytes: no framing, no secure
// link); ElmPtyFace on a pseudo-terminal with a link at a chosen path, which serial programs
// open as they would a USB or Bluetooth adapter's port. Each face serves one application at a
// time, on the caller's thread; every connection starts a new session (the defaults of ATZ) on
// the shared vehicle, so all faces see the same values and trouble codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/tcp/socket_shim.h"
#include "sim/elm_session.h"
#include "sim/vehicle_model.h"

namespace tarvex::sim {

class ElmTcpFace {
 public:
  ElmTcpFace(std::string host, uint16_t port, std::shared_ptr<VehicleModel> model,
             platform::Clock& clock, ElmFaceOptions options);

  // Binds and listens; false with the reason.
  bool Listen(std::string& error);
  uint16_t Port() const { return port_; }
  const std::string& Listening() const { return listening_; }

  // Serves connections until `stop` becomes true (checked at least every 200 ms); false with
  // the reason when the listener fails.
  bool Run(const std::atomic<bool>& stop, std::string& error);

 private:
  void Serve(platform::net::Socket& client, const std::atomic<bool>& stop);

  std::string host_;
  uint16_t requestedPort_;
  std::shared_ptr<VehicleModel> model_;
  platform::Clock& clock_;
  ElmFaceOptions options_;
  platform::net::Socket listener_;
  uint16_t port_ = 0;
  std::string listening_;
};

class ElmPtyFace {
 public:
  ElmPtyFace(std::string linkPath, std::shared_ptr<VehicleModel> model, platform::Clock& clock,
             ElmFaceOptions options);
  // Closes the terminal and removes the link, if it still points there.
  ~ElmPtyFace();
  ElmPtyFace(const ElmPtyFace&) = delete;
  ElmPtyFace& operator=(const ElmPtyFace&) = delete;

  // Makes the terminal and the link to it; an old link at the path is replaced, anything else
  // there is left alone and refused. False with the reason.
  bool Open(std::string& error);
  // The terminal's own path ("/dev/pts/3").
  const std::string& TerminalPath() const { return terminal_; }
  const std::string& LinkPath() const { return linkPath_; }

  // Serves whoever has the terminal open until `stop` becomes true (checked at least every
  // 200 ms). Each opening of the terminal starts a new session.
  void Run(const std::atomic<bool>& stop);

 private:
  void Close();

  std::string linkPath_;
  std::shared_ptr<VehicleModel> model_;
  platform::Clock& clock_;
  ElmFaceOptions options_;
  int master_ = -1;
  int watch_ = -1;  // notices of programs opening the terminal
  std::string terminal_;
  bool linked_ = false;
};

// The faces a command line asks for, each serving on a thread of its own until Stop.
class ElmFaces {
 public:
  struct Request {
    std::string host;  // where the TCP face listens
    bool tcp = false;
    uint16_t port = 0;    // 0: any free port
    std::string ptyLink;  // "" for no pseudo-terminal
    ElmFaceOptions options;
  };

  ElmFaces() = default;
  ~ElmFaces() { Stop(); }
  ElmFaces(const ElmFaces&) = delete;
  ElmFaces& operator=(const ElmFaces&) = delete;

  // Opens the faces asked for and starts serving; false with the reason (nothing then runs).
  bool Start(const Request& request, std::shared_ptr<VehicleModel> model, platform::Clock& clock,
             std::string& error);
  // Where each face is, one line each ("ELM327 on 127.0.0.1:35000").
  std::vector<std::string> Describe() const;
  uint16_t TcpPort() const { return tcp_ ? tcp_->Port() : 0; }
  // Ends the service, closes the faces and removes the terminal's link.
  void Stop();

 private:
  std::atomic<bool> stop_{false};
  std::unique_ptr<ElmTcpFace> tcp_;
  std::unique_ptr<ElmPtyFace> pty_;
  std::vector<std::thread> threads_;
};

}  // namespace tarvex::sim
