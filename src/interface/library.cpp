#include "interface/library.h"

#include <cstdarg>
#include <cstdio>

#include "interface/standard_results.h"

namespace tarvex {
namespace {

// With the device closed, a worker's last request fails fast; this bound is only a safety net.
constexpr uint32_t kWorkersGoneWaitMs = 10000;

}  // namespace

Library::Library(platform::Platform& platformRef)
    : platform_(platformRef),
      log_(platformRef.clock, platformRef.system),
      link_(link::LinkServices{platformRef.clock, platformRef.crypto, platformRef.buses, settings_,
                               log_, lastError_, ioGate_}),
      cache_(platformRef.clock),
      requests_(platformRef.clock, settings_, log_, cache_, link_),
      filters_(log_),
      queues_(log_),
      periodics_(platformRef.clock, log_,
                 [this](const PASSTHRU_MSG& message, uint32_t channel) {
                   HandleRequest(message, queues_.Session(), channel);
                 }),
      transmit_(platformRef.clock, log_,
                [this](const PASSTHRU_MSG& message, uint32_t channel, uint32_t session,
                       interface::TransmitQueue::Receipt& receipt) {
                  TransmitRequest(message, session, channel, &receipt);
                }) {}

Library::~Library() {
  // A test's Library may be destroyed while open: stop what runs on it first.
  if (state_.DeviceOpen) PassThruClose(state_.DeviceId);
  periodics_.StopAllPeriodic();
  link_.CloseHidLink();
  // Workers let go by a stop still run on this object until they end.
  periodics_.AwaitWorkersEnded(kWorkersGoneWaitMs);
  transmit_.AwaitWorkersEnded(kWorkersGoneWaitMs);
  log_.CloseLogFile();
}

void Library::Unload() {
  link_.EraseSecrets();
  platform::SecureZero(settings_.MasterKey, sizeof settings_.MasterKey);
  periodics_.Release();
  {
    const platform::MutexLock lock(filters_.Lock());
    filters_.Clear();
  }
  {
    const platform::MutexLock lock(queues_.Lock());
    queues_.Release();
  }
  channels_.Release();
}

bool Library::StandardMode() {
  if (!settings_.StandardRead) config::ReadStandardKey(platform_.system, settings_);
  return settings_.Standard;
}

bool Library::WrongDeviceId(uint32_t deviceId) const {
  return state_.DeviceOpen && deviceId != state_.DeviceId;
}

void Library::SetLastErrorText(const char* text) {
  lastError_.SetLastErrorText("%s", text);
}

uint32_t Library::Refuse(uint32_t j2534Code, const char* format, ...) {
  char text[config::LastError::kCapacity];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  lastError_.SetLastErrorText("%s", n < 0 ? "" : text);
  return interface::J2534Code(j2534Code);
}

void Library::ReportFault(const char* function, const char* what) noexcept {
  try {
    lastError_.SetLastErrorText("Tarvex_Vehicle_Speed: %s failed (%s)", function, what);
    log_.Trace("[fault] %s failed (%s)\n", function, what);
  } catch (...) {
    // Nothing more can be reported; the result code still tells the failure.
  }
}

}  // namespace tarvex
