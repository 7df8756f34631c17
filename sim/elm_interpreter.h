// The device core's command interpreter on a host: strings in and out, over any host model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/core/elm_interpreter.h"
#include "sim/core_model.h"
#include "sim/vehicle_model.h"

namespace tarvex::sim {

class ElmInterpreter {
 public:
  static constexpr const char* kDefaultBanner = device::ElmInterpreter::kDefaultBanner;
  static constexpr uint16_t kResponderId = device::kEngineResponseId;

  explicit ElmInterpreter(std::shared_ptr<VehicleModel> model);

  // The answer to one command line, received without its carriage return.
  std::string Execute(const std::string& line, uint32_t nowMs);

  void SetModel(std::shared_ptr<VehicleModel> model) { model_.SetModel(std::move(model)); }
  // The identification text of ATZ, ATWS and ATI.
  void SetBanner(std::string banner);
  // Answers `text` (for example "NO DATA" or "CAN ERROR") to this mode and PID instead of the
  // model's data; an empty text removes the override.
  void SetPidError(uint8_t mode, uint8_t pid, const std::string& text) {
    model_.SetPidError(mode, pid, text);
  }

  bool echo() const { return elm_.echo(); }
  bool lineFeeds() const { return elm_.lineFeeds(); }
  bool spaces() const { return elm_.spaces(); }
  bool headers() const { return elm_.headers(); }

 private:
  CoreModel model_;
  std::vector<uint8_t> response_;
  std::vector<char> text_;
  std::string banner_;
  device::ElmInterpreter elm_;
};

}  // namespace tarvex::sim
