#include "sim/elm_interpreter.h"

namespace tarvex::sim {

ElmInterpreter::ElmInterpreter(std::shared_ptr<VehicleModel> model)
    : model_(std::move(model)),
      response_(device::ElmInterpreter::kMaxResponse),
      text_(device::ElmInterpreter::TextCapacityFor(device::ElmInterpreter::kMaxResponse)),
      banner_(kDefaultBanner),
      elm_(&model_, response_.data(), response_.size()) {
  elm_.SetBanner(banner_.c_str());
}

std::string ElmInterpreter::Execute(const std::string& line, uint32_t nowMs) {
  const size_t n = elm_.Execute(line.data(), line.size(), nowMs, text_.data(), text_.size());
  return std::string(text_.data(), n);
}

void ElmInterpreter::SetBanner(std::string banner) {
  banner_ = std::move(banner);
  elm_.SetBanner(banner_.c_str());
}

}  // namespace tarvex::sim
