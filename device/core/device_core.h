// The whole device behind one byte interface: host bytes in (the payloads of the host's output
// reports), device bytes out (through the Port), and the time of each call in milliseconds.
// Inside: the secure link's responder, the assembly of command lines, the ELM327 interpreter
// over a vehicle model, and the sealing of answers into device records.
//
// No heap, no exceptions, no OS: the owner hands over the buffers and calls from one thread (or
// under one lock). Firmware runs it as is; a simulator sets a CommandHook to put faults between
// a command and its answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/elm_interpreter.h"
#include "device/core/random_source.h"
#include "device/core/secure_responder.h"
#include "device/core/vehicle_model.h"

namespace tarvex::device {

class DeviceCore {
 public:
  // Where the device's bytes go, in order: a serial line, input reports, a test's queue.
  class Port {
   public:
    virtual void Send(const uint8_t* bytes, size_t length) = 0;

   protected:
    ~Port() = default;
  };

  // Takes each command line in place of the core: `line` without its carriage return, `secure`
  // when it came in host records (its answer then goes in device records). The hook answers
  // through Interpret and SendAnswer, or not at all.
  class CommandHook {
   public:
    virtual void OnCommandLine(DeviceCore& core, const char* line, size_t length, bool secure,
                               uint32_t nowMs) = 0;

   protected:
    ~CommandHook() = default;
  };

  // The room the core works in: `response` holds one response of up to `responseCapacity` bytes
  // (mode, PID and data) and `text` one answer's text; ElmInterpreter::TextCapacityFor gives
  // the text room that no single ECU's answer outgrows.
  struct Buffers {
    uint8_t* response;
    size_t responseCapacity;
    char* text;
    size_t textCapacity;
  };

  // A host message whose next payload comes later than this is abandoned, so that a hello
  // after a write that failed part-way is seen as one.
  static constexpr uint32_t kHostMessageGapMs = 100;

  DeviceCore(RandomSource& random, VehicleModel* model, Port& port, const Buffers& buffers);
  ~DeviceCore();
  DeviceCore(const DeviceCore&) = delete;
  DeviceCore& operator=(const DeviceCore&) = delete;

  void SetMasterKey(const uint8_t key[16]) { responder_.SetMasterKey(key); }
  // Off: firmware that predates the secure link; every host byte is command text.
  void SetSecureLink(bool on);
  // Forgets the session, a partial message and a partial command line (a new host).
  void Reset();

  // One payload as the host sent it, received at `nowMs`.
  void OnHostBytes(const uint8_t* bytes, size_t length, uint32_t nowMs);

  bool Established() const { return responder_.Established(); }
  SecureResponder& responder() { return responder_; }
  ElmInterpreter& interpreter() { return interpreter_; }
  // Null: the core answers every line itself.
  void SetCommandHook(CommandHook* hook) { hook_ = hook; }

  // The answer text of a line, in the text buffer (AnswerText): valid until the next call.
  size_t Interpret(const char* line, size_t length, uint32_t nowMs);
  const char* AnswerText() const { return buffers_.text; }

  // Sends text as it is or, when `secure`, sealed in device records (nothing when the session
  // ended meanwhile).
  void SendAnswer(const char* text, size_t length, bool secure);

 private:
  void FeedText(const uint8_t* text, size_t length, bool secure, uint32_t nowMs);
  void OnCommandLine(const char* line, size_t length, bool secure, uint32_t nowMs);

  SecureResponder responder_;
  ElmInterpreter interpreter_;
  Port& port_;
  Buffers buffers_;
  CommandHook* hook_ = nullptr;
  bool secureLink_ = true;
  char line_[ElmInterpreter::kMaxLine] = {};
  size_t lineLength_ = 0;
  uint32_t lastPayloadMs_ = 0;
};

}  // namespace tarvex::device
