// A J2534 (04.04) library loaded at run time, and an OBD-II session on it: ISO 15765 at
// 500 kbit/s, a pass filter for the responses on 0x7E8 to 0x7EF, functional requests on 0x7DF.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tarvex/j2534_functions.h"

namespace tarvex::scan {

class PassThruLibrary {
 public:
  PassThruLibrary() = default;
  ~PassThruLibrary();  // leaves the library loaded
  PassThruLibrary(const PassThruLibrary&) = delete;
  PassThruLibrary& operator=(const PassThruLibrary&) = delete;

  // Loads the library and resolves all fourteen functions; false with the reason and what to
  // try otherwise. `path` is UTF-8; a bare file name that exists in the current folder means
  // that file (the system's loader would search its own folders instead).
  bool Load(const std::string& path, std::string& error);

  // The path as loaded (a file of the current folder made absolute).
  const std::string& Path() const { return path_; }

  TarvexPassThruOpenFn Open = nullptr;
  TarvexPassThruCloseFn Close = nullptr;
  TarvexPassThruConnectFn Connect = nullptr;
  TarvexPassThruDisconnectFn Disconnect = nullptr;
  TarvexPassThruReadMsgsFn ReadMsgs = nullptr;
  TarvexPassThruWriteMsgsFn WriteMsgs = nullptr;
  TarvexPassThruStartPeriodicMsgFn StartPeriodicMsg = nullptr;
  TarvexPassThruStopPeriodicMsgFn StopPeriodicMsg = nullptr;
  TarvexPassThruStartMsgFilterFn StartMsgFilter = nullptr;
  TarvexPassThruStopMsgFilterFn StopMsgFilter = nullptr;
  TarvexPassThruSetProgrammingVoltageFn SetProgrammingVoltage = nullptr;
  TarvexPassThruReadVersionFn ReadVersion = nullptr;
  TarvexPassThruGetLastErrorFn GetLastError = nullptr;
  TarvexPassThruIoctlFn Ioctl = nullptr;

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// One answer of one ECU: its CAN id and the bytes after it (the response byte first).
struct EcuAnswer {
  uint32_t canId = 0;
  std::vector<uint8_t> data;
};

class ScanSession {
 public:
  // `stop`, when given, ends a Request early (false, with the error "interrupted").
  explicit ScanSession(PassThruLibrary& library, const std::atomic<bool>* stop = nullptr)
      : lib_(library), stop_(stop) {}
  ~ScanSession();  // disconnects and closes what Start opened
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // PassThruOpen, PassThruConnect (ISO 15765, 500000 baud) and the response filter.
  bool Start(std::string& error);
  // PassThruOpen only (enough for Versions).
  bool Open(std::string& error);

  // Sends the request (mode and PID with the single-frame length byte, on 0x7DF) and collects
  // the answers that carry its response pair: it waits up to timeoutMs for the first, then
  // takes those of further ECUs that follow within 50 ms. False with the reason when a call
  // fails; true with no answers when none came.
  bool Request(uint8_t mode, uint8_t pid, uint32_t timeoutMs, std::vector<EcuAnswer>& answers,
               std::string& error);

  // Sends a whole service request (its bytes after the length byte, padded to two) on 0x7DF and
  // collects the answers whose first byte is the service's positive response, as Request does.
  bool RequestService(const std::vector<uint8_t>& service, uint32_t timeoutMs,
                      std::vector<EcuAnswer>& answers, std::string& error);

  // Sends `data` (CAN id first) as one message and hands back every message read until
  // timeoutMs pass without another.
  bool Raw(const std::vector<uint8_t>& data, uint32_t timeoutMs,
           std::vector<PASSTHRU_MSG>& messages, std::string& error);

  const std::string& LibraryPath() const { return lib_.Path(); }

  bool Versions(std::string& firmware, std::string& dll, std::string& api, std::string& error);
  bool BatteryMillivolts(uint32_t& millivolts, std::string& error);

  // "PassThruX failed (0xNN): text of PassThruGetLastError" (the text left out when it says
  // nothing), and a line that says what to try.
  std::string Failure(const char* function, uint32_t result);
  // The result of the call that failed last (0 before any failed).
  uint32_t FailedResult() const { return failedResult_; }
  // Whether the failed call was PassThruWriteMsgs.
  bool FailedInWrite() const { return failedInWrite_; }
  // Whether a result says the library lost its device (0x0C here; J2534-1's
  // ERR_DEVICE_NOT_CONNECTED in the standard numbering).
  static bool DeviceLost(uint32_t result);

 private:
  bool Send(const std::vector<uint8_t>& data, std::string& error);
  // Reads answers that start with `positive` (and `pid` when it is 0 to 255).
  bool Collect(uint8_t positive, int pid, uint32_t timeoutMs, std::vector<EcuAnswer>& answers,
               std::string& error);
  // One message within timeoutMs: 1 when read, 0 when none came, -1 with `error` on failure.
  int ReadOne(PASSTHRU_MSG& message, uint32_t timeoutMs, std::string& error);

  bool Stopped() const { return stop_ != nullptr && stop_->load(); }

  PassThruLibrary& lib_;
  const std::atomic<bool>* stop_;
  bool open_ = false;
  bool connected_ = false;
  uint32_t deviceId_ = 0;
  uint32_t channelId_ = 0;
  uint32_t failedResult_ = 0;
  bool failedInWrite_ = false;
};

}  // namespace tarvex::scan
