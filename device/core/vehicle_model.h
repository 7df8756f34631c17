// What the device answers to OBD-II requests. The command interpreter asks the model for the data
// of a mode and PID and formats the answer text itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device {

// Where the ECUs' answers to one request go, in the order they come.
class ResponseSink {
 public:
  // One ECU's whole response (ISO 15765 payload) from CAN id `responseId`.
  virtual void Response(uint16_t responseId, const uint8_t* bytes, size_t length) = 0;
  // A line the device shows instead ("CAN ERROR", ...).
  virtual void Text(const char* line) = 0;

 protected:
  ~ResponseSink() = default;
};

// The CAN ids of OBD-II on ISO 15765-4 (11-bit).
inline constexpr uint16_t kFunctionalRequestId = 0x7DF;
inline constexpr uint16_t kEngineRequestId = 0x7E0;
inline constexpr uint16_t kEngineResponseId = 0x7E8;
// An ECU answers on its request id plus this.
inline constexpr uint16_t kResponseIdOffset = 8;

class VehicleModel {
 public:
  // Sends one request of any length to the ECUs that CAN id `requestId` reaches (the functional
  // id reaches each), with `scratch` as room for one response at a time; every answer goes to
  // `sink`, none when no ECU answers. The usual form answers a mode and PID through Answer and
  // ErrorText as the engine ECU.
  virtual void Request(uint16_t requestId, const uint8_t* request, size_t length, uint32_t nowMs,
                       uint8_t* scratch, size_t scratchCapacity, ResponseSink& sink);

  // Writes the answer bytes after the positive-response pair (mode + 0x40, pid) at time `nowMs`
  // into `data`, at most `capacity` of them, and their count into `length`; for mode 9 PID 2
  // the count byte 01 and the 17 VIN characters. False when the vehicle does not support the
  // request (the device then answers "NO DATA").
  virtual bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, uint8_t* data, size_t capacity,
                      size_t& length) = 0;

  // A line the device answers instead of any data ("CAN ERROR", ...), or null for none.
  virtual const char* ErrorText(uint8_t /*mode*/, uint8_t /*pid*/) { return nullptr; }

 protected:
  // Not deleted through this interface: a device holds its model for good.
  ~VehicleModel() = default;
};

}  // namespace tarvex::device
