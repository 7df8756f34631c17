#include "sim/core_model.h"

#include <algorithm>

namespace tarvex::sim {

void CoreModel::SetPidError(uint8_t mode, uint8_t pid, const std::string& text) {
  if (text.empty()) {
    pidErrors_.erase({mode, pid});
  } else {
    pidErrors_[{mode, pid}] = text;
  }
}

bool CoreModel::Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, uint8_t* data, size_t capacity,
                       size_t& length) {
  length = 0;
  answer_.clear();
  if (!model_ || !model_->Answer(mode, pid, nowMs, answer_)) return false;
  length = std::min(answer_.size(), capacity);
  std::copy_n(answer_.begin(), length, data);
  return true;
}

void CoreModel::Request(uint16_t requestId, const uint8_t* request, size_t length, uint32_t nowMs,
                        uint8_t* scratch, size_t scratchCapacity, device::ResponseSink& sink) {
  // An error text set for a mode and PID stands for the whole bus's answer.
  const char* error = length >= 2 ? ErrorText(request[0], request[1]) : nullptr;
  if (error != nullptr) return sink.Text(error);
  if (model_ &&
      model_->Request(requestId, request, length, nowMs, scratch, scratchCapacity, sink)) {
    return;
  }
  device::VehicleModel::Request(requestId, request, length, nowMs, scratch, scratchCapacity, sink);
}

const char* CoreModel::ErrorText(uint8_t mode, uint8_t pid) {
  const auto error = pidErrors_.find({mode, pid});
  return error != pidErrors_.end() ? error->second.c_str() : nullptr;
}

}  // namespace tarvex::sim
