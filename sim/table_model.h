// The default vehicle model: a fixed table of answers per mode and PID, as a warm engine at a
// steady speed would give them. The PID-support answers of modes 1 and 9 are derived from the
// table unless set explicitly.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/vehicle_model.h"

namespace tarvex::sim {

class TableModel final : public VehicleModel {
 public:
  static constexpr char kDefaultVin[] = "TVXSM00A0RN003965";

  TableModel();

  bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, std::vector<uint8_t>& data) override;

  // Thread-safe: a test may change the table while a library queries it.
  void Set(uint8_t mode, uint8_t pid, std::vector<uint8_t> data);
  void Remove(uint8_t mode, uint8_t pid);

 private:
  bool SupportBitmap(uint8_t mode, uint8_t base, std::vector<uint8_t>& data) const;

  std::mutex mutex_;
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> table_;
};

}  // namespace tarvex::sim
