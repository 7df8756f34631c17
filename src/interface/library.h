// All state of one pass-thru device and the fourteen J2534 functions on it. The exported
// functions are one-line shims onto a single process-wide instance; tests build their own
// instances on fake platforms.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "config/last_error.h"
#include "config/settings.h"
#include "config/trace_log.h"
#include "engine/answer_cache.h"
#include "engine/request_engine.h"
#include "interface/channel_list.h"
#include "interface/device_state.h"
#include "interface/filter_list.h"
#include "interface/periodic_list.h"
#include "interface/receive_queues.h"
#include "interface/transmit_queue.h"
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
  // open, or only while the open numbered `session` (ReceiveQueues::Session()) lasts. `channel` is
  // the one it was written on (0: none), whose LOOPBACK decides its transmit echo. The engine
  // finds the answer without locks; the messages are queued under the filters' lock and the
  // receive queues' lock.
  // In the standard mode this transmits the request (TransmitRequest) on the calling thread.
  void HandleRequest(const PASSTHRU_MSG& request);
  void HandleRequest(const PASSTHRU_MSG& request, uint32_t session, uint32_t channel = 0);

  // The standard mode (J2534-1 result codes and SET_CONFIG): whether it is on. Before the first
  // open the key has not been read with the others; the call reads it itself.
  bool StandardMode();
  // Whether it is on now, as the last open (or StandardMode) read it.
  bool StandardModeOn() const { return settings_.Standard; }
  // The last open refused its settings (a malformed key) before it looked for a device.
  bool SettingsRefused() const { return settings_.MasterKeyMalformed; }
  // True when the device is open and `deviceId` is not its id.
  bool WrongDeviceId(uint32_t deviceId) const;
  // Replaces the text PassThruGetLastError hands out.
  void SetLastErrorText(const char* text);
  // How many texts have been set: a call that changed it left its own.
  uint64_t LastErrorWrites() const { return lastError_.Writes(); }
  // Puts "<function> failed (<what>)" into LastError and writes a "[fault]" log line.
  void ReportFault(const char* function, const char* what) noexcept;

 private:
  friend class LibraryTestPeer;

  void SignalRx();
  // A standard-mode refusal: sets the text and returns `j2534Code`, marked for the mapping.
  uint32_t Refuse(uint32_t j2534Code, const char* format, ...) TARVEX_PRINTF(3, 4);
  // The standard mode's checks of the messages a PassThruWriteMsgs gives, before any is sent;
  // TARVEX_OK when they may go (and always in the default mode).
  uint32_t CheckWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs);
  // In the standard mode, after a read that delivered messages: ERR_BUFFER_OVERFLOW (marked) once
  // after RxQueue dropped messages, otherwise TARVEX_OK.
  uint32_t ReportRxOverflow();
  // One device poll of a waiting PassThruReadMsgs, of at most waitMs; none while a transaction
  // holds the device.
  void PollForReader(uint32_t waitMs);
  // Queues one request's messages, as long as the open numbered `session` lasts; its echo (or
  // transmit indication) too unless `withEcho` is false.
  void QueueOutcome(engine::RequestOutcome& outcome, uint32_t session, bool withEcho = true);

  // The standard mode's transmission of one written or periodic request, on the transmit
  // worker's (or a periodic worker's) thread: its transmit indication (with LOOPBACK its echo)
  // is queued first, whatever the request holds, and `receipt` (if any) told that it is on its
  // way; then the vehicle's answers follow as they come.
  void TransmitRequest(const PASSTHRU_MSG& request, uint32_t session, uint32_t channel,
                       interface::TransmitQueue::Receipt* receipt);
  void QueueTransmitEcho(const PASSTHRU_MSG& request, uint32_t session, uint32_t channel);
  // PassThruWriteMsgs in the standard mode, after its checks: through the transmit queue.
  uint32_t WriteStandard(uint32_t session, uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                         uint32_t* pNumMsgs, uint32_t Timeout);
  void HoldCompanionFrames(engine::RequestOutcome& outcome)
      TARVEX_REQUIRES(filters_.Lock(), queues_.Lock());
  uint32_t ReadVbatt(void* pOutput);
  // The PassThruGetLastError text of a refused GET_CONFIG or SET_CONFIG: the item at fault.
  void ExplainConfigRefusal(uint32_t ioctlId, uint32_t result, const SCONFIG& refused);

  platform::Platform& platform_;
  config::Settings settings_;
  config::TraceLog log_;
  config::LastError lastError_;
  // Whether the device is open, and its id.
  interface::DeviceState state_;
  // Serialises device I/O from open to close (see HidLink's locking note).
  link::DeviceIoGate ioGate_;
  link::HidLink link_;
  engine::AnswerCache cache_;
  engine::RequestEngine requests_;

  // The owners of the opened device's state, each with its own lock. Where the filters and the
  // receive queues are both held, the filters' lock is taken first.
  interface::ChannelList channels_;
  interface::FilterList filters_;
  // RxQueue, HoldQueue and rxEvent.
  interface::ReceiveQueues queues_;
  // Each worker hands its message to the request emulation, in the open under way.
  interface::PeriodicList periodics_;
  // The standard mode's written messages on their way to the vehicle, and its worker thread.
  interface::TransmitQueue transmit_;
  // No transmit worker could be started at the open: writes transmit on the caller's thread.
  std::atomic<bool> transmitOnCaller_{false};
};

}  // namespace tarvex
