// A host model as the device core's model, with the error texts that tests put in place of
// some answers ("NO DATA", "CAN ERROR", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/core/vehicle_model.h"
#include "sim/vehicle_model.h"

namespace tarvex::sim {

class CoreModel final : public device::VehicleModel {
 public:
  explicit CoreModel(std::shared_ptr<sim::VehicleModel> model) : model_(std::move(model)) {}

  void SetModel(std::shared_ptr<sim::VehicleModel> model) { model_ = std::move(model); }
  // Answers `text` to this mode and PID instead of the model's data; "" removes it.
  void SetPidError(uint8_t mode, uint8_t pid, const std::string& text);

  bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, uint8_t* data, size_t capacity,
              size_t& length) override;
  const char* ErrorText(uint8_t mode, uint8_t pid) override;
  void Request(uint16_t requestId, const uint8_t* request, size_t length, uint32_t nowMs,
               uint8_t* scratch, size_t scratchCapacity, device::ResponseSink& sink) override;

 private:
  std::shared_ptr<sim::VehicleModel> model_;
  std::map<std::pair<uint8_t, uint8_t>, std::string> pidErrors_;
  std::vector<uint8_t> answer_;
};

}  // namespace tarvex::sim
