#include <cstdio>

#include "elm_face.h"

namespace tarvex::sim {

bool ElmFaces::Start(const Request& request, std::shared_ptr<VehicleModel> model,
                     platform::Clock& clock, std::string& error) {
  if (request.tcp) {
    tcp_ = std::make_unique<ElmTcpFace>(request.host, request.port, model, clock, request.options);
    if (!tcp_->Listen(error)) {
      tcp_.reset();
      return false;
    }
  }
  if (!request.ptyLink.empty()) {
    pty_ = std::make_unique<ElmPtyFace>(request.ptyLink, model, clock, request.options);
    if (!pty_->Open(error)) {
      pty_.reset();
      tcp_.reset();
      return false;
    }
  }
  stop_.store(false);
  if (tcp_) {
    threads_.emplace_back([this] {
      std::string problem;
      if (!tcp_->Run(stop_, problem)) {
        std::fprintf(stderr, "tarvex-sim: ELM327 port: %s\n", problem.c_str());
      }
    });
  }
  if (pty_) threads_.emplace_back([this] { pty_->Run(stop_); });
  return true;
}

std::vector<std::string> ElmFaces::Describe() const {
  std::vector<std::string> lines;
  if (tcp_) lines.push_back("ELM327 on " + tcp_->Listening());
  if (pty_)
    lines.push_back("ELM327 on " + pty_->TerminalPath() + ", linked at " + pty_->LinkPath());
  return lines;
}

void ElmFaces::Stop() {
  stop_.store(true);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  pty_.reset();
  tcp_.reset();
}

}  // namespace tarvex::sim
