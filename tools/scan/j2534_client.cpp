#include "j2534_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "failure_hint.h"
#include "utf8_path.h"

#if defined(_WIN32)
#include "windows_lean.h"
#else
#include <dlfcn.h>
#endif

namespace tarvex::scan {
namespace {

constexpr uint32_t kBaudRate = 500000;
constexpr uint32_t kRequestId = 0x7DF;
constexpr uint32_t kFirstResponseId = 0x7E8;
// Status bits of messages that are not answers: transmit echo, first-frame and transmit
// indications.
constexpr uint32_t kIndicationBits = TX_MSG_TYPE | START_OF_MESSAGE | TX_INDICATION;
// Further ECUs answer within this of the first.
constexpr uint32_t kFurtherAnswersMs = 50;
// Reads wait at most this long at a time, so that a stop request is seen between them.
constexpr uint32_t kReadSliceMs = 200;

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void PutId(PASSTHRU_MSG& message, uint32_t id) {
  message.Data[0] = static_cast<unsigned char>(id >> 24);
  message.Data[1] = static_cast<unsigned char>(id >> 16);
  message.Data[2] = static_cast<unsigned char>(id >> 8);
  message.Data[3] = static_cast<unsigned char>(id);
}

uint32_t GetId(const PASSTHRU_MSG& message) {
  return (uint32_t{message.Data[0]} << 24) | (uint32_t{message.Data[1]} << 16) |
         (uint32_t{message.Data[2]} << 8) | message.Data[3];
}

// A bare name of a file in the current folder, made absolute: dlopen and LoadLibrary would
// look for a bare name in the system's folders only (LoadLibrary in the current folder last).
std::string ResolveLibraryPath(const std::string& path) {
  const std::filesystem::path given = Utf8Path(path);
  std::error_code error;
  if (given.has_parent_path() || !std::filesystem::is_regular_file(given, error)) return path;
  const std::filesystem::path absolute = std::filesystem::absolute(given, error);
  return error ? path : Utf8Text(absolute);
}

std::string LoadHint(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(Utf8Path(path), error)) {
    return "\n  try: check the path; a library in the current folder can be given as NAME or "
           "./NAME";
  }
  return "\n  try: is it a J2534 library for this system, " + std::to_string(sizeof(void*) * 8) +
         "-bit like tarvex-scan?";
}

PASSTHRU_MSG IdMessage(uint32_t id) {
  PASSTHRU_MSG message{};
  message.ProtocolID = TARVEX_PROTOCOL_ISO15765;
  message.DataSize = 4;
  PutId(message, id);
  return message;
}

}  // namespace

// The library stays loaded until the process ends: J2534 libraries keep process-wide state
// (and may keep threads) that an early unload would pull from under them.
PassThruLibrary::~PassThruLibrary() = default;

bool PassThruLibrary::Load(const std::string& given, std::string& error) {
  path_ = ResolveLibraryPath(given);
  const std::string& path = path_;
#if defined(_WIN32)
  // With an absolute path the DLLs it depends on are looked for beside it first.
  // LOAD_WITH_ALTERED_SEARCH_PATH wants backslashes.
  const std::filesystem::path native = Utf8Path(path).make_preferred();
  HMODULE module = LoadLibraryExW(native.c_str(), nullptr,
                                  native.is_absolute() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (module == nullptr) {
    error = "cannot load " + path + " (error " + std::to_string(::GetLastError()) + ")" +
            LoadHint(path);
    return false;
  }
  handle_ = module;
  auto symbol = [&](const char* name, auto& function) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) return false;
    std::memcpy(&function, &address, sizeof function);
    return true;
  };
#else
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error =
        "cannot load " + path + ": " + (why != nullptr ? why : "unknown error") + LoadHint(path);
    return false;
  }
  auto symbol = [&](const char* name, auto& function) {
    void* address = dlsym(handle_, name);
    if (address == nullptr) return false;
    std::memcpy(&function, &address, sizeof function);
    return true;
  };
#endif
  const struct {
    const char* name;
    bool found;
  } functions[] = {
      {"PassThruOpen", symbol("PassThruOpen", Open)},
      {"PassThruClose", symbol("PassThruClose", Close)},
      {"PassThruConnect", symbol("PassThruConnect", Connect)},
      {"PassThruDisconnect", symbol("PassThruDisconnect", Disconnect)},
      {"PassThruReadMsgs", symbol("PassThruReadMsgs", ReadMsgs)},
      {"PassThruWriteMsgs", symbol("PassThruWriteMsgs", WriteMsgs)},
      {"PassThruStartPeriodicMsg", symbol("PassThruStartPeriodicMsg", StartPeriodicMsg)},
      {"PassThruStopPeriodicMsg", symbol("PassThruStopPeriodicMsg", StopPeriodicMsg)},
      {"PassThruStartMsgFilter", symbol("PassThruStartMsgFilter", StartMsgFilter)},
      {"PassThruStopMsgFilter", symbol("PassThruStopMsgFilter", StopMsgFilter)},
      {"PassThruSetProgrammingVoltage",
       symbol("PassThruSetProgrammingVoltage", SetProgrammingVoltage)},
      {"PassThruReadVersion", symbol("PassThruReadVersion", ReadVersion)},
      {"PassThruGetLastError", symbol("PassThruGetLastError", GetLastError)},
      {"PassThruIoctl", symbol("PassThruIoctl", Ioctl)},
  };
  for (const auto& function : functions) {
    if (!function.found) {
      error = path + " has no function " + function.name +
              "\n  try: is it a J2534 (04.04) library? It must export all fourteen PassThru "
              "functions.";
      return false;
    }
  }
  return true;
}

ScanSession::~ScanSession() {
  if (connected_) lib_.Disconnect(channelId_);
  if (open_) lib_.Close(deviceId_);
}

bool ScanSession::DeviceLost(uint32_t result) {
  return result == TARVEX_DEVICE_FAILED || result == ERR_DEVICE_NOT_CONNECTED;
}

std::string ScanSession::Failure(const char* function, uint32_t result) {
  failedResult_ = result;
  failedInWrite_ = std::strcmp(function, "PassThruWriteMsgs") == 0;
  // J2534 asks for 80 characters; the room beyond is for libraries that write more.
  char text[512] = {};
  std::string out = std::string(function) + " failed";
  char code[16];
  std::snprintf(code, sizeof code, " (0x%02X)", static_cast<unsigned>(result));
  out += code;
  if (lib_.GetLastError(text) == 0) {
    text[sizeof text - 1] = '\0';
    if (!IsEmptyErrorText(text)) {
      out += ": ";
      out += text;
    }
  }
  const std::string hint = FailureHint(function, lib_.Path(), text);
  if (!hint.empty()) out += "\n  try: " + hint;
  return out;
}

bool ScanSession::Open(std::string& error) {
  const uint32_t result = lib_.Open(nullptr, &deviceId_);
  if (result != 0) {
    error = Failure("PassThruOpen", result);
    return false;
  }
  open_ = true;
  return true;
}

bool ScanSession::Start(std::string& error) {
  if (!Open(error)) return false;
  uint32_t result = lib_.Connect(deviceId_, TARVEX_PROTOCOL_ISO15765, 0, kBaudRate, &channelId_);
  if (result != 0) {
    error = Failure("PassThruConnect", result);
    return false;
  }
  connected_ = true;
  // One pass filter for 0x7E8 to 0x7EF; libraries that allow only flow-control filters on
  // ISO 15765 get one per ECU instead.
  const PASSTHRU_MSG mask = IdMessage(0xFFFFFFF8u);
  const PASSTHRU_MSG pattern = IdMessage(kFirstResponseId);
  uint32_t filterId = 0;
  result = lib_.StartMsgFilter(channelId_, TARVEX_PASS_FILTER, &mask, &pattern, nullptr, &filterId);
  if (result == 0) return true;
  const PASSTHRU_MSG exact = IdMessage(0xFFFFFFFFu);
  for (uint32_t ecu = 0; ecu < 8; ++ecu) {
    const PASSTHRU_MSG response = IdMessage(kFirstResponseId + ecu);
    PASSTHRU_MSG flowControl = IdMessage(kFirstResponseId - 8 + ecu);
    flowControl.TxFlags = ISO15765_FRAME_PAD;
    result = lib_.StartMsgFilter(channelId_, TARVEX_FLOW_CONTROL_FILTER, &exact, &response,
                                 &flowControl, &filterId);
    if (result != 0) {
      error = Failure("PassThruStartMsgFilter", result);
      return false;
    }
  }
  return true;
}

bool ScanSession::Send(const std::vector<uint8_t>& data, std::string& error) {
  PASSTHRU_MSG message{};
  if (data.size() < 4 || data.size() > sizeof message.Data) {
    error = "a message is a CAN id of 4 bytes and at most 4124 more";
    return false;
  }
  message.ProtocolID = TARVEX_PROTOCOL_ISO15765;
  message.TxFlags = ISO15765_FRAME_PAD;
  message.DataSize = static_cast<uint32_t>(data.size());
  std::memcpy(message.Data, data.data(), data.size());
  uint32_t count = 1;
  const uint32_t result = lib_.WriteMsgs(channelId_, &message, &count, 1000);
  if (result != 0) {
    error = Failure("PassThruWriteMsgs", result);
    return false;
  }
  return true;
}

int ScanSession::ReadOne(PASSTHRU_MSG& message, uint32_t timeoutMs, std::string& error) {
  uint32_t count = 1;
  const uint32_t result = lib_.ReadMsgs(channelId_, &message, &count, timeoutMs);
  if (result == 0 && count >= 1) return 1;
  // Nothing came: 0x10 here (J2534-1's ERR_BUFFER_EMPTY), a timeout in some libraries.
  if (result == 0 || result == TARVEX_TIMEOUT || result == ERR_TIMEOUT) return 0;
  error = Failure("PassThruReadMsgs", result);
  return -1;
}

bool ScanSession::Request(uint8_t mode, uint8_t pid, uint32_t timeoutMs,
                          std::vector<EcuAnswer>& answers, std::string& error) {
  answers.clear();
  std::vector<uint8_t> request = {0, 0, 0, 0, 0x02, mode, pid};
  request[2] = static_cast<uint8_t>(kRequestId >> 8);
  request[3] = static_cast<uint8_t>(kRequestId & 0xFF);
  if (!Send(request, error)) return false;
  return Collect(static_cast<uint8_t>(mode + 0x40), pid, timeoutMs, answers, error);
}

bool ScanSession::RequestService(const std::vector<uint8_t>& service, uint32_t timeoutMs,
                                 std::vector<EcuAnswer>& answers, std::string& error) {
  answers.clear();
  if (service.empty() || service.size() > 7) {
    error = "a service request of 1 to 7 bytes";
    return false;
  }
  // The length byte counts at least two: libraries that read a mode and a PID find both.
  std::vector<uint8_t> request(5 + std::max<size_t>(service.size(), 2), 0x00);
  request[2] = static_cast<uint8_t>(kRequestId >> 8);
  request[3] = static_cast<uint8_t>(kRequestId & 0xFF);
  request[4] = static_cast<uint8_t>(request.size() - 5);
  for (size_t i = 0; i < service.size(); ++i) request[5 + i] = service[i];
  if (!Send(request, error)) return false;
  return Collect(static_cast<uint8_t>(service[0] + 0x40), -1, timeoutMs, answers, error);
}

bool ScanSession::Collect(uint8_t positive, int pid, uint32_t timeoutMs,
                          std::vector<EcuAnswer>& answers, std::string& error) {
  uint64_t deadline = NowMs() + timeoutMs;
  auto message = std::make_unique<PASSTHRU_MSG>();
  for (;;) {
    if (Stopped()) {
      error = "interrupted";
      return false;
    }
    const uint64_t now = NowMs();
    if (now >= deadline && !answers.empty()) return true;
    const uint64_t left = now >= deadline ? 0 : deadline - now;
    const int got =
        ReadOne(*message, static_cast<uint32_t>(std::min<uint64_t>(left, kReadSliceMs)), error);
    if (got < 0) return false;
    if (got == 0) {
      if (NowMs() >= deadline) return true;
      continue;
    }
    if ((message->RxStatus & kIndicationBits) != 0 || message->DataSize < (pid >= 0 ? 6u : 5u)) {
      continue;
    }
    if (message->DataSize > sizeof message->Data) continue;
    if (message->Data[4] != positive || (pid >= 0 && message->Data[5] != pid)) continue;
    EcuAnswer answer;
    answer.canId = GetId(*message);
    answer.data.assign(message->Data + 4, message->Data + message->DataSize);
    answers.push_back(std::move(answer));
    deadline = NowMs() + kFurtherAnswersMs;
  }
}

bool ScanSession::Raw(const std::vector<uint8_t>& data, uint32_t timeoutMs,
                      std::vector<PASSTHRU_MSG>& messages, std::string& error) {
  messages.clear();
  if (!Send(data, error)) return false;
  auto message = std::make_unique<PASSTHRU_MSG>();
  uint64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (Stopped()) {
      error = "interrupted";
      return false;
    }
    const uint64_t now = NowMs();
    if (now >= deadline) return true;
    const int got = ReadOne(
        *message, static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kReadSliceMs)), error);
    if (got < 0) return false;
    if (got == 0) continue;
    messages.push_back(*message);
    deadline = NowMs() + timeoutMs;
  }
}

bool ScanSession::Versions(std::string& firmware, std::string& dll, std::string& api,
                           std::string& error) {
  char fw[512] = {};
  char dl[512] = {};
  char ap[512] = {};
  const uint32_t result = lib_.ReadVersion(deviceId_, fw, dl, ap);
  if (result != 0) {
    error = Failure("PassThruReadVersion", result);
    return false;
  }
  fw[sizeof fw - 1] = dl[sizeof dl - 1] = ap[sizeof ap - 1] = '\0';
  firmware = fw;
  dll = dl;
  api = ap;
  return true;
}

bool ScanSession::BatteryMillivolts(uint32_t& millivolts, std::string& error) {
  uint32_t value = 0;
  const uint32_t result = lib_.Ioctl(deviceId_, TARVEX_IOCTL_READ_VBATT, nullptr, &value);
  if (result != 0) {
    error = Failure("PassThruIoctl(READ_VBATT)", result);
    return false;
  }
  millivolts = value;
  return true;
}

}  // namespace tarvex::scan
