// All state of one pass-thru device and the fourteen J2534 functions on it. The exported
// functions are one-line shims onto a single process-wide instance; tests build their own
// instances on fake platforms.
#pragma once

#include <cstdint>
#include <string>

#include "config/last_error.h"
#include "config/settings.h"
#include "config/trace_log.h"
#include "engine/answer_cache.h"
#include "engine/request_engine.h"
#include "interface/device_state.h"
#include "interface/receive_queues.h"
#include "link/device_io_gate.h"
#include "link/hid_link.h"
#include "platform/platform.h"
#include "tarvex/j2534.h"

namespace tarvex {

class Library {
 public:
  explicit Library(platform::Platform& platform);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  uint32_t PassThruOpen(void* pName, uint32_t* pDeviceID);
  uint32_t PassThruClose(uint32_t DeviceID);
  uint32_t PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                           uint32_t BaudRate, uint32_t* pChannelID);
  uint32_t PassThruDisconnect(uint32_t ChannelID);
  uint32_t PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                            uint32_t Timeout);
  uint32_t PassThruWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                             uint32_t Timeout);
  uint32_t PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                    uint32_t TimeInterval);
  uint32_t PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID);
  uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                  const PASSTHRU_MSG* pMaskMsg, const PASSTHRU_MSG* pPatternMsg,
                                  const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID);
  uint32_t PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID);
  uint32_t PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber, uint32_t Voltage);
  uint32_t PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                               char* pApiVersion);
  uint32_t PassThruGetLastError(char* pErrorDescription);
  uint32_t PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);

  // What unloading the library does: erase the master key and release the containers. It does
  // not close the device or stop workers.
  void Unload();

  // Request emulation: one written (or periodic) request to queued responses, in the current
  // open, or only while the open numbered `session` (DeviceState::session) lasts. `channel` is
  // the one it was written on (0: none), whose LOOPBACK decides its transmit echo. The engine
  // finds the answer without locks; the messages are queued under StateLock and the receive
  // queues' lock.
  void HandleRequest(const PASSTHRU_MSG& request);
  void HandleRequest(const PASSTHRU_MSG& request, uint32_t session, uint32_t channel = 0);

  platform::Platform& platform;
  config::Settings settings;
  config::TraceLog log;
  config::LastError lastError;
  interface::DeviceState state;
  // Serialises device I/O from open to close (see HidLink's locking note).
  link::DeviceIoGate ioGate;
  link::HidLink link;
  engine::AnswerCache cache;
  engine::RequestEngine requests;

 private:
  friend class LibraryTestPeer;

  bool ChannelConnected(uint32_t channelId);
  // REQUIRES: StateLock held.
  bool PassesFilters(const engine::QueuedMsg& message);
  void SignalRx();
  // One device poll of a waiting PassThruReadMsgs, of at most waitMs; none while a transaction
  // holds the device.
  void PollForReader(uint32_t waitMs);
  // Stops and removes every periodic message; `closing` also refuses starts until the next open.
  void StopAllPeriodic(bool closing = false);
  void PeriodicWorker(std::shared_ptr<interface::PeriodicEntry> entry);
  void RunPeriodicSchedule(interface::PeriodicEntry& entry);
  // Waits up to `ms` for every periodic worker, detached ones too, to end; true if they did.
  bool AwaitWorkersEnded(uint32_t ms);
  // Queues one request's messages, as long as the open numbered `session` lasts.
  void QueueOutcome(engine::RequestOutcome& outcome, uint32_t session);
  // REQUIRES: StateLock held.
  void HoldCompanionFrames(engine::RequestOutcome& outcome) TARVEX_REQUIRES(queues_.Lock());
  uint32_t ReadVbatt(void* pOutput);
  // GET_CONFIG and SET_CONFIG of the standard mode, with J2534-1 codes.
  uint32_t ConfigIoctl(uint32_t channelId, uint32_t ioctlId, void* pInput);
  bool LoopbackOn(uint32_t channelId);

  // RxQueue, HoldQueue and rxEvent.
  interface::ReceiveQueues queues_ {
    log
  };
};

}  // namespace tarvex
