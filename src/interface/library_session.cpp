// The device session: opening and closing the device, versions, the last-error text and
// programming voltage.
#include <cstring>
#include <string>

#include "interface/library.h"
#include "wire/default_master_key.h"

namespace tarvex {
namespace {

constexpr char kFirmwareVersion[] = "Tarvex QRN FW:1.5.0.0 BL:1.3.0.0 SN: TVQRN0000003965E";
constexpr char kDllVersion[] = "Tarvex_Vehicle_Speed v1.0 (2026)";
constexpr char kApiVersion[] = "04.04";

// J2534-1 callers pass 80-character buffers for texts.
constexpr size_t kCallerTextBuffer = 80;

constexpr uint32_t kWorkerEndWaitMs = 3000;

}  // namespace

uint32_t Library::PassThruOpen(void* /*pName*/, uint32_t* pDeviceID) {
  if (pDeviceID == nullptr) return TARVEX_BAD_ARGUMENT;
  if (state_.DeviceOpen) return TARVEX_ALREADY_OPEN;

  {
    const platform::MutexLock filtersLock(filters_.Lock());
    filters_.Clear();
    // Requests still under way from the previous open queue nothing from here on.
    const platform::MutexLock queuesLock(queues_.Lock());
    queues_.BeginSession();
  }
  periodics_.StopAllPeriodic();
  channels_.Reset();
  state_.DeviceOpen = false;
  state_.DeviceId = 0;
  link_.ResetForOpen();
  queues_.RxEvent().Reset();
  ioGate_.Enable();
  {
    const platform::MutexLock filtersLock(filters_.Lock());
    filters_.RestartIds();
  }
  periodics_.Reset();
  settings_.MasterKeyFromIni = false;
  wire::BuildDefaultMasterKey(settings_.MasterKey);

  config::LoadConfiguration(platform_.system, settings_, log_);

  std::string refusal;
  const bool refused = config::SettingsRefusal(settings_, refusal);
  if (refused) {
    lastError_.SetLastErrorText("%s", refusal.c_str());
    log_.Trace("[open] settings refused: %s\n", refusal.c_str());
  }
  if (!refused && link_.AttachDevice()) {
    std::string ignored;
    for (const char* command : {"ATE0", "ATL0", "ATS0", "ATH0"}) {
      link_.RunCommand(command, 500, ignored);
    }
    log_.Trace("[open] ELM327 handshake done\n");
    transmitOnCaller_ = false;
    if (settings_.Standard && !transmit_.Open(queues_.Session())) {
      transmitOnCaller_ = true;
      log_.Trace("[open] no transmit thread: writes are sent on the caller's thread\n");
    }
    state_.DeviceId = 1;
    state_.DeviceOpen = true;
    *pDeviceID = 1;
    log_.Trace("[open] device opened (ID=%lu)\n", static_cast<unsigned long>(state_.DeviceId));
    return TARVEX_OK;
  }
  if (!refused) log_.Trace("[open] HID auto-detect failed\n");
  log_.Trace("[open] FAILED to initialize device\n");
  if (lastError_.Empty()) {
    lastError_.SetLastErrorText(
        "Tarvex_Vehicle_Speed: cannot connect to STM32 simulator HID device");
  }
  if (link_.IsOpen()) link_.CloseHidLink();
  queues_.RxEvent().Reset();
  ioGate_.Disable();
  log_.CloseLogFile();
  state_.DeviceOpen = false;
  return TARVEX_DEVICE_FAILED;
}

uint32_t Library::PassThruClose(uint32_t DeviceID) {
  if (!state_.DeviceOpen || DeviceID != state_.DeviceId) return TARVEX_NOT_OPEN;
  log_.Trace("[close step] enter\n");
  // Writes waiting for the transmit queue return now, and no new message goes out.
  transmit_.Shut();
  periodics_.StopAllPeriodic(/*closing=*/true);
  log_.Trace("[close step] periodic stopped\n");
  link_.CloseForSession();
  // A worker let go by the stop (busy in a slow device query) finds the device closed now and
  // ends within its pacing; what it still produces is dropped by the next open. The transmit
  // worker likewise finishes the message in hand.
  periodics_.AwaitWorkersEnded(kWorkerEndWaitMs);
  transmit_.AwaitWorkerEnded(kWorkerEndWaitMs);
  ioGate_.Disable();
  log_.Trace("[close step] cs deleted\n");
  queues_.RxEvent().Reset();
  state_.DeviceOpen = false;
  log_.Trace("[close step] rxEvent closed\n");
  log_.CloseLogFile();
  return TARVEX_OK;
}

uint32_t Library::PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                      char* pApiVersion) {
  if (!state_.DeviceOpen || DeviceID != state_.DeviceId) return TARVEX_NOT_OPEN;
  if (pFirmwareVersion == nullptr || pDllVersion == nullptr || pApiVersion == nullptr) {
    return TARVEX_BAD_ARGUMENT;
  }
  std::memcpy(pFirmwareVersion, kFirmwareVersion, sizeof kFirmwareVersion);
  std::memcpy(pDllVersion, kDllVersion, sizeof kDllVersion);
  std::memcpy(pApiVersion, kApiVersion, sizeof kApiVersion);
  log_.Trace("[readversion] fw=%s dll=%s api=%s\n", kFirmwareVersion, kDllVersion, kApiVersion);
  return TARVEX_OK;
}

uint32_t Library::PassThruGetLastError(char* pErrorDescription) {
  if (pErrorDescription == nullptr) return TARVEX_BAD_ARGUMENT;
  lastError_.Take(pErrorDescription, kCallerTextBuffer);
  log_.Trace("[getlasterror] '%s'\n", pErrorDescription);
  return TARVEX_OK;
}

uint32_t Library::PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber,
                                                uint32_t Voltage) {
  log_.Trace("[setprogvoltage] dev=%lu pin=%lu volt=%lu\n", static_cast<unsigned long>(DeviceID),
             static_cast<unsigned long>(PinNumber), static_cast<unsigned long>(Voltage));
  return TARVEX_NOT_SUPPORTED;
}

}  // namespace tarvex
