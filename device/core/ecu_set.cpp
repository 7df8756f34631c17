#include "device/core/ecu_set.h"

#include "device/core/obd_services.h"

namespace tarvex::device {

EcuSet::EcuSet(DriveCycleModel& model, const DiagnosticSetup& setup)
    : model_(model), setup_(setup), dtcs_(model, setup) {}

size_t EcuSet::Serve(EcuIndex ecu, const uint8_t* request, size_t length, bool functional,
                     uint32_t nowMs, uint8_t* out, size_t capacity, uint32_t& delayMs) {
  delayMs = 0;
  const uint8_t sid = request[0];
  uds(ecu).Touch(nowMs);
  // The scenario's raw answers speak for the engine, whatever the service.
  if (ecu == EcuIndex::kEngine && length >= 2 && model_.Overridden(sid, request[1])) {
    size_t n = 0;
    if (capacity < 2 || !model_.Answer(sid, request[1], nowMs, out + 2, capacity - 2, n)) return 0;
    out[0] = static_cast<uint8_t>(sid + 0x40);
    out[1] = request[1];
    return 2 + n;
  }
  if (IsObdService(sid)) {
    // The transmission gives its current data, freeze frame and identification only when
    // asked by its own id, so a functional request for a value keeps its one answer.
    if (functional && ecu != EcuIndex::kEngine && (sid == 0x01 || sid == 0x02 || sid == 0x09)) {
      return 0;
    }
    return ObdRespond({model_, dtcs_, ecu}, request, length, nowMs, out, capacity);
  }
  return uds(ecu).Respond({model_, dtcs_, setup_, ecu}, request, length, functional, nowMs, out,
                          capacity, delayMs);
}

void EcuSet::Request(uint16_t requestId, const uint8_t* request, size_t length, uint32_t nowMs,
                     uint8_t* scratch, size_t scratchCapacity, ResponseSink& sink) {
  if (request == nullptr || length == 0) return;
  const bool functional = requestId == kFunctionalRequestId;
  for (size_t i = 0; i < kEcuCount; ++i) {
    if (!functional && requestId != kRequestIds[i]) continue;
    const auto ecu = static_cast<EcuIndex>(i);
    const uint16_t responseId = static_cast<uint16_t>(kRequestIds[i] + kResponseIdOffset);
    uint32_t delayMs = 0;
    const size_t n =
        Serve(ecu, request, length, functional, nowMs, scratch, scratchCapacity, delayMs);
    if (n == 0) continue;
    if (delayMs > 0) {
      const uint8_t pending[] = {0x7F, request[0], nrc::kResponsePending};
      for (uint32_t waited = 0; waited < delayMs; waited += UdsServer::kPendingIntervalMs) {
        sink.Response(responseId, pending, sizeof pending);
      }
    }
    sink.Response(responseId, scratch, n);
  }
}

bool EcuSet::Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, uint8_t* data, size_t capacity,
                    size_t& length) {
  length = 0;
  uint8_t response[128];
  const uint8_t request[] = {mode, pid};
  uint32_t delayMs = 0;
  const size_t n = Serve(EcuIndex::kEngine, request, sizeof request, false, nowMs, response,
                         sizeof response, delayMs);
  if (n < 2 || response[0] != static_cast<uint8_t>(mode + 0x40) || response[1] != pid) {
    return false;
  }
  for (size_t i = 2; i < n && length < capacity; ++i) data[length++] = response[i];
  return true;
}

}  // namespace tarvex::device
