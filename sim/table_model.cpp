#include "sim/table_model.h"

namespace tarvex::sim {

TableModel::TableModel() {
  table_[{0x01, 0x04}] = {0x3F};        // engine load 24.7 %
  table_[{0x01, 0x05}] = {0x5A};        // coolant 50 degrees C
  table_[{0x01, 0x0B}] = {0x21};        // intake manifold 33 kPa
  table_[{0x01, 0x0C}] = {0x1A, 0xF8};  // engine speed 1726 rpm
  table_[{0x01, 0x0D}] = {0x32};        // vehicle speed 50 km/h
  table_[{0x01, 0x0F}] = {0x3C};        // intake air 20 degrees C
  table_[{0x01, 0x10}] = {0x01, 0x90};  // air flow 4.00 g/s
  table_[{0x01, 0x11}] = {0x30};        // throttle 18.8 %
  table_[{0x01, 0x1F}] = {0x02, 0x58};  // 600 s since start
  table_[{0x01, 0x2F}] = {0x80};        // fuel level 50.2 %
  table_[{0x01, 0x46}] = {0x3A};        // ambient 18 degrees C
  table_[{0x01, 0x51}] = {0x01};        // petrol
  std::vector<uint8_t> vin = {0x01};
  vin.insert(vin.end(), kDefaultVin, kDefaultVin + sizeof kDefaultVin - 1);
  table_[{0x09, 0x02}] = std::move(vin);
}

bool TableModel::Answer(uint8_t mode, uint8_t pid, uint32_t /*nowMs*/, std::vector<uint8_t>& data) {
  std::lock_guard lock(mutex_);
  const auto entry = table_.find({mode, pid});
  if (entry != table_.end()) {
    data = entry->second;
    return true;
  }
  if ((mode == 0x01 || mode == 0x09) && pid % 0x20 == 0) return SupportBitmap(mode, pid, data);
  return false;
}

// Bit 31 - (p - base - 1) of the four bytes marks PID p as supported; the last bit says that
// the next range has a supported PID. A range without any is not supported itself, except the
// first, which every ECU answers.
bool TableModel::SupportBitmap(uint8_t mode, uint8_t base, std::vector<uint8_t>& data) const {
  uint32_t bits = 0;
  bool beyond = false;
  for (const auto& [key, value] : table_) {
    if (key.first != mode) continue;
    const unsigned pid = key.second;
    if (pid > base && pid <= base + 0x20u) bits |= 1u << (31 - (pid - base - 1));
    if (pid > base + 0x20u) beyond = true;
  }
  if (beyond) bits |= 1u;
  if (bits == 0 && base != 0) return false;
  data = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  return true;
}

void TableModel::Set(uint8_t mode, uint8_t pid, std::vector<uint8_t> data) {
  std::lock_guard lock(mutex_);
  table_[{mode, pid}] = std::move(data);
}

void TableModel::Remove(uint8_t mode, uint8_t pid) {
  std::lock_guard lock(mutex_);
  table_.erase({mode, pid});
}

}  // namespace tarvex::sim
