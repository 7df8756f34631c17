// The vehicle of the firmware's service test image: the engine misfires from 12 s after the
// start and lights the MIL (the fault never heals, so a clear is followed by the code again), and
// it reads one identifier slowly, with "response pending" first.
#include "device/stm32/vehicle_setup.h"

namespace tarvex::device::stm32 {
namespace {

constexpr DtcDefinition kDtcs[] = {
    {.code = 0x0300, .ecu = EcuIndex::kEngine, .atS = 12, .mil = true},
};

constexpr uint8_t kSlowData[] = {0x54, 0x56, 0x58};  // "TVX"
constexpr DidDefinition kDids[] = {
    {.ecu = EcuIndex::kEngine,
     .did = 0xF1A0,
     .data = kSlowData,
     .length = sizeof kSlowData,
     .delayMs = 2500},
};

}  // namespace

const DiagnosticSetup kVehicleSetup{.dtcs = kDtcs,
                                    .dtcCount = sizeof kDtcs / sizeof kDtcs[0],
                                    .dids = kDids,
                                    .didCount = sizeof kDids / sizeof kDids[0]};

}  // namespace tarvex::device::stm32
