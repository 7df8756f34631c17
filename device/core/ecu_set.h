// The vehicle's ECUs on the CAN bus: the engine (7E0/7E8) and the transmission (7E1/7E9), each
// with its trouble codes, OBD-II services and UDS server; a functional request (7DF) reaches
// both, and each answers what it supports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/dtc_store.h"
#include "device/core/uds_services.h"
#include "device/core/vehicle_model.h"

namespace tarvex::device {

class EcuSet final : public VehicleModel {
 public:
  static constexpr uint16_t kRequestIds[kEcuCount] = {0x7E0, 0x7E1};

  // `model` and `setup` are kept by reference.
  EcuSet(DriveCycleModel& model, const DiagnosticSetup& setup);

  void Request(uint16_t requestId, const uint8_t* request, size_t length, uint32_t nowMs,
               uint8_t* scratch, size_t scratchCapacity, ResponseSink& sink) override;

  // The engine's answer to a mode and PID.
  bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, uint8_t* data, size_t capacity,
              size_t& length) override;

  DtcStore& dtcs() { return dtcs_; }
  UdsServer& uds(EcuIndex ecu) { return uds_[static_cast<size_t>(ecu) % kEcuCount]; }

 private:
  size_t Serve(EcuIndex ecu, const uint8_t* request, size_t length, bool functional, uint32_t nowMs,
               uint8_t* out, size_t capacity, uint32_t& delayMs);

  DriveCycleModel& model_;
  const DiagnosticSetup& setup_;
  DtcStore dtcs_;
  UdsServer uds_[kEcuCount];
};

}  // namespace tarvex::device
