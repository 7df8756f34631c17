// Opening and closing the device, versions, the last-error text and programming voltage.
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
  if (state.DeviceOpen) return TARVEX_ALREADY_OPEN;

  {
    std::lock_guard lock(state.StateLock);
    state.Filters.clear();
    // Requests still under way from the previous open queue nothing from here on.
    const platform::MutexLock queuesLock(queues_.Lock());
    queues_.BeginSession();
  }
  StopAllPeriodic();
  {
    std::lock_guard lock(state.channelLock);
    state.Channels.clear();
    state.ChannelConfigs.clear();
    state.FirstChannel = 0;
    state.NextChannelId = 2;
  }
  state.DeviceOpen = false;
  state.DeviceId = 0;
  link.ResetForOpen();
  queues_.RxEvent().Reset();
  ioGate.Enable();
  {
    std::lock_guard lock(state.StateLock);
    state.NextPeriodicId = 1;
    state.NextFilterId = 1;
    state.periodicsAccepted = true;
  }
  settings.MasterKeyFromIni = false;
  wire::BuildDefaultMasterKey(settings.MasterKey);

  config::LoadConfiguration(platform.system, settings, log);

  std::string refusal;
  const bool refused = config::SettingsRefusal(settings, refusal);
  if (refused) {
    lastError.SetLastErrorText("%s", refusal.c_str());
    log.Trace("[open] settings refused: %s\n", refusal.c_str());
  }
  if (!refused && link.AttachDevice()) {
    std::string ignored;
    for (const char* command : {"ATE0", "ATL0", "ATS0", "ATH0"}) {
      link.RunCommand(command, 500, ignored);
    }
    log.Trace("[open] ELM327 handshake done\n");
    state.DeviceId = 1;
    state.DeviceOpen = true;
    *pDeviceID = 1;
    log.Trace("[open] device opened (ID=%lu)\n", static_cast<unsigned long>(state.DeviceId));
    return TARVEX_OK;
  }
  if (!refused) log.Trace("[open] HID auto-detect failed\n");
  log.Trace("[open] FAILED to initialize device\n");
  if (lastError.Empty()) {
    lastError.SetLastErrorText(
        "Tarvex_Vehicle_Speed: cannot connect to STM32 simulator HID device");
  }
  if (link.IsOpen()) link.CloseHidLink();
  queues_.RxEvent().Reset();
  ioGate.Disable();
  log.CloseLogFile();
  state.DeviceOpen = false;
  return TARVEX_DEVICE_FAILED;
}

uint32_t Library::PassThruClose(uint32_t DeviceID) {
  if (!state.DeviceOpen || DeviceID != state.DeviceId) return TARVEX_NOT_OPEN;
  log.Trace("[close step] enter\n");
  StopAllPeriodic(/*closing=*/true);
  log.Trace("[close step] periodic stopped\n");
  link.CloseForSession();
  // A worker let go by the stop (busy in a slow device query) finds the device closed now and
  // ends within its pacing; what it still produces is dropped by the next open.
  AwaitWorkersEnded(kWorkerEndWaitMs);
  ioGate.Disable();
  log.Trace("[close step] cs deleted\n");
  queues_.RxEvent().Reset();
  state.DeviceOpen = false;
  log.Trace("[close step] rxEvent closed\n");
  log.CloseLogFile();
  return TARVEX_OK;
}

uint32_t Library::PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                      char* pApiVersion) {
  if (!state.DeviceOpen || DeviceID != state.DeviceId) return TARVEX_NOT_OPEN;
  if (pFirmwareVersion == nullptr || pDllVersion == nullptr || pApiVersion == nullptr) {
    return TARVEX_BAD_ARGUMENT;
  }
  std::memcpy(pFirmwareVersion, kFirmwareVersion, sizeof kFirmwareVersion);
  std::memcpy(pDllVersion, kDllVersion, sizeof kDllVersion);
  std::memcpy(pApiVersion, kApiVersion, sizeof kApiVersion);
  log.Trace("[readversion] fw=%s dll=%s api=%s\n", kFirmwareVersion, kDllVersion, kApiVersion);
  return TARVEX_OK;
}

uint32_t Library::PassThruGetLastError(char* pErrorDescription) {
  if (pErrorDescription == nullptr) return TARVEX_BAD_ARGUMENT;
  lastError.Take(pErrorDescription, kCallerTextBuffer);
  log.Trace("[getlasterror] '%s'\n", pErrorDescription);
  return TARVEX_OK;
}

uint32_t Library::PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber,
                                                uint32_t Voltage) {
  log.Trace("[setprogvoltage] dev=%lu pin=%lu volt=%lu\n", static_cast<unsigned long>(DeviceID),
            static_cast<unsigned long>(PinNumber), static_cast<unsigned long>(Voltage));
  return TARVEX_NOT_SUPPORTED;
}

}  // namespace tarvex
