// A J2534 library for tarvex-scan's tests, built to misbehave on request. The environment
// variable TARVEX_FAKE_MODE chooses how:
//   (unset)     every mode 1 request is answered at once: 41 PID 10 20 30 40 from 0x7E8
//   block-open  PassThruOpen blocks (60 s)
//   block-read  the second request's answer never comes: PassThruReadMsgs blocks (60 s)
//   slow        every answer takes 300 ms
//   fail-open   PassThruOpen fails with 0x08 and leaves the last-error text "No error"
//   failing     the second request's write times out (0x09), the third's read fails (0x07),
//               and the fourth's read finds the device lost (0x0C, "USB device removed")
// A blocking call first creates the file TARVEX_FAKE_MARK names, so a test knows it is inside.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tarvex/j2534.h"

namespace {

std::mutex g_lock;
uint32_t g_requests = 0;
bool g_pending = false;
uint8_t g_mode = 0;
uint8_t g_pid = 0;
const char* g_lastError = "No error";

std::string Mode() {
  const char* mode = std::getenv("TARVEX_FAKE_MODE");
  return mode != nullptr ? mode : "";
}

void BlockHere() {
  if (const char* mark = std::getenv("TARVEX_FAKE_MARK")) {
    if (std::FILE* file = std::fopen(mark, "w")) std::fclose(file);
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace

extern "C" {

PTEXPORT uint32_t PTAPI PassThruOpen(void*, uint32_t* pDeviceID) {
  if (Mode() == "block-open") BlockHere();
  if (Mode() == "fail-open") return 0x08;
  *pDeviceID = 1;
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruClose(uint32_t) {
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruConnect(uint32_t, uint32_t, uint32_t, uint32_t,
                                        uint32_t* pChannelID) {
  *pChannelID = 1;
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruDisconnect(uint32_t) {
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruReadMsgs(uint32_t, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                         uint32_t Timeout) {
  bool answer = false;
  uint32_t request = 0;
  uint8_t mode = 0;
  uint8_t pid = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    answer = g_pending;
    g_pending = false;
    request = g_requests;
    mode = g_mode;
    pid = g_pid;
  }
  if (answer && Mode() == "block-read" && request == 2) BlockHere();
  if (answer && Mode() == "failing" && (request == 3 || request == 4)) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_lastError = request == 4 ? "USB device removed" : "No error";
    *pNumMsgs = 0;
    return request == 4 ? 0x0C : 0x07;
  }
  if (answer && Mode() == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!answer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Timeout < 1000 ? Timeout : 1000));
    *pNumMsgs = 0;
    return 0x10;
  }
  std::memset(pMsg, 0, sizeof *pMsg);
  pMsg->ProtocolID = 6;
  const unsigned char data[] = {0x00, 0x00, 0x07, 0xE8, static_cast<unsigned char>(mode + 0x40),
                                pid,  0x10, 0x20, 0x30, 0x40};
  std::memcpy(pMsg->Data, data, sizeof data);
  pMsg->DataSize = sizeof data;
  *pNumMsgs = 1;
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruWriteMsgs(uint32_t, const PASSTHRU_MSG* pMsg, uint32_t*, uint32_t) {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_requests;
  if (Mode() == "failing" && g_requests == 2) return 0x09;
  g_pending = pMsg->DataSize >= 7;
  g_mode = pMsg->Data[5];
  g_pid = pMsg->Data[6];
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruStartPeriodicMsg(uint32_t, const PASSTHRU_MSG*, uint32_t*,
                                                 uint32_t) {
  return 0x01;
}
PTEXPORT uint32_t PTAPI PassThruStopPeriodicMsg(uint32_t, uint32_t) {
  return 0x01;
}
PTEXPORT uint32_t PTAPI PassThruStartMsgFilter(uint32_t, uint32_t, const PASSTHRU_MSG*,
                                               const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                                               uint32_t* pFilterID) {
  *pFilterID = 1;
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruStopMsgFilter(uint32_t, uint32_t) {
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruSetProgrammingVoltage(uint32_t, uint32_t, uint32_t) {
  return 0x01;
}
PTEXPORT uint32_t PTAPI PassThruReadVersion(uint32_t, char* firmware, char* dll, char* api) {
  std::strcpy(firmware, "fake 1");
  std::strcpy(dll, "fake 1");
  std::strcpy(api, "04.04");
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruGetLastError(char* pErrorDescription) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::strcpy(pErrorDescription, g_lastError);
  g_lastError = "No error";
  return 0;
}
PTEXPORT uint32_t PTAPI PassThruIoctl(uint32_t, uint32_t, void*, void*) {
  return 0x01;
}

}  // extern "C"
