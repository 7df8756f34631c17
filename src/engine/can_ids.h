// The CAN identifiers of the vehicle's ECUs (ISO 15765-4, 11-bit), and the 4-byte identifier at
// the start of a J2534 CAN or ISO 15765 message's data.
#pragma once

#include <cstdint>

namespace tarvex::engine {

inline constexpr uint32_t kFunctionalId = 0x7DF;
inline constexpr uint32_t kFirstPhysicalId = 0x7E0;
inline constexpr uint32_t kLastPhysicalId = 0x7E7;
// An ECU answers on its request id + 8.
inline constexpr uint32_t kResponseIdOffset = 8;

// A request on `id` reaches an ECU of the vehicle: all of them (functional) or one (physical).
inline bool AddressesTheVehicle(uint32_t id) {
  return id == kFunctionalId || (id >= kFirstPhysicalId && id <= kLastPhysicalId);
}

// `id` as Data[0..3], most significant byte first.
inline void PutCanId(uint8_t* data, uint32_t id) {
  data[0] = static_cast<uint8_t>(id >> 24);
  data[1] = static_cast<uint8_t>(id >> 16);
  data[2] = static_cast<uint8_t>(id >> 8);
  data[3] = static_cast<uint8_t>(id);
}

}  // namespace tarvex::engine
