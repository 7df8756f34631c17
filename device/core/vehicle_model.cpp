/*
 * Answers an OBD-II mode and PID request as the engine ECU, sending either an error line or a
 * positive response built in `scratch` to the sink.
 */
#include "device/core/vehicle_model.h"

namespace tarvex::device {

void VehicleModel::Request(uint16_t requestId, const uint8_t* request, size_t length,
                           uint32_t nowMs, uint8_t* scratch, size_t scratchCapacity,
                           ResponseSink& sink) {
  // Needs the mode and PID bytes and room for the two-byte positive-response pair.
  if (length < 2 || scratchCapacity < 2) return;
  if (requestId != kFunctionalRequestId && requestId != kEngineRequestId) return;
  const uint8_t mode = request[0];
  const uint8_t pid = request[1];
  const char* error = ErrorText(mode, pid);
  if (error != nullptr) return sink.Text(error);
  size_t answered = 0;
  if (!Answer(mode, pid, nowMs, scratch + 2, scratchCapacity - 2, answered)) return;
  scratch[0] = static_cast<uint8_t>(mode + 0x40);
  scratch[1] = pid;
  // Clips the answer to the room after the pair, e.g. capacity 10 with 12 answered bytes sends 2 +
  // 8 = 10.
  const size_t total = 2 + (answered < scratchCapacity - 2 ? answered : scratchCapacity - 2);
  sink.Response(kEngineResponseId, scratch, total);
}

}  // namespace tarvex::device
