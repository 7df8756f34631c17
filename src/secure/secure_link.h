// The secure link's state and operations: the session handshake and the secure records.
//
// The secure link does no device I/O of its own: the handshake is handed a ByteWriter and a
// ByteReader, each with a context pointer that is passed through unchanged; records are sealed
// into, and opened from, the caller's buffers.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "secure/primitives.h"
#include "wire/secure_layout.h"
#include "wire/wire_constants.h"

namespace tarvex::secure {

using ByteWriter = bool (*)(const uint8_t* bytes, uint32_t length, void* context);
using ByteReader = uint32_t (*)(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                void* context);

// The keys, counters and partial device record of one session.
struct SecureSession {
  uint8_t MasterKey[wire::kKeySize] = {};
  uint8_t SessionKey[wire::kKeySize] = {};
  uint32_t RxSeq = 0;
  uint32_t TxSeq = 0;
  uint8_t RecordBuf[wire::kMaxRecordSize] = {};
  uint32_t RecordFill = 0;
};

// Where the secure link stands. kOff: no handshake has succeeded since the link was ended (plain
// text is the device's language). kHandshaking: RunHandshake runs, its messages arrive in plain
// input. kEstablished: records both ways. kDropped: the link was established and its session
// ended (a rejected record, a locked notice, a failed write or handshake); device input cannot
// be trusted until a new handshake completes.
enum class SecurePhase : uint8_t { kOff, kHandshaking, kEstablished, kDropped };

class SecureLinkTestPeer;

// Everything secret that a handshake holds outside the session.
struct HandshakeSecrets {
  uint8_t deviceNonce[wire::kDeviceNonceSize];
  uint8_t hostNonce[wire::kNonceSize];
  uint8_t deviceRandom[wire::kNonceSize];
  uint8_t deviceProof[wire::kProofSize];  // as received
  uint8_t handshakeKey[wire::kKeySize];
  uint8_t expectedProof[wire::kProofSize];
  uint8_t hostProof[wire::kProofSize];
  uint8_t payload[wire::kMaxHandshakePayload];  // the last message received
};

class SecureLink {
 public:
  SecureLink(platform::Crypto& crypto, platform::Clock& clock) : crypto_(crypto), clock_(clock) {}
  ~SecureLink();  // wipes the session and erases MasterKey
  SecureLink(const SecureLink&) = delete;
  SecureLink& operator=(const SecureLink&) = delete;

  SecurePhase Phase() const { return phase_; }
  // The device answered the last handshake's hello as a secure device does.
  bool DeviceAnsweredHandshake() const { return deviceAnswered_; }
  // The device's proof in the last handshake was made with another key than ours. A reply that
  // came too late or a failed write is not a sign of it.
  bool DeviceProofRefused() const { return deviceProofRefused_; }
  bool Established() const { return phase_ == SecurePhase::kEstablished; }
  // The key the next handshake proves; it stays until EraseMasterKey.
  void SetMasterKey(const uint8_t (&key)[16]);

  // The six-message handshake; on success the session is established with both counters at 0.
  // On failure the link is dropped if it had been in use, off otherwise.
  bool RunHandshake(ByteWriter writer, ByteReader reader, void* context, uint32_t timeoutMs);
  // One message of the handshake, read by `deadline`: its type, payload and payload length.
  bool ReadHandshakeMessage(ByteReader reader, void* context, uint32_t deadline, uint8_t& typeOut,
                            uint8_t (&payloadOut)[wire::kMaxHandshakePayload],
                            uint32_t& payloadLengthOut);
  // Zeroes SessionKey, RecordBuf and the counters and forgets the prepared session key;
  // MasterKey stays. An established link is dropped by it.
  void WipeSecureSession();
  // Wipes the session and turns the link off: the device is closed or left to plain text.
  void EndSecureLink();
  // Erases MasterKey too (unload).
  void EraseMasterKey();
  // For tests: true when nothing of a handshake is left outside the session.
  bool HoldsNoHandshakeSecrets() const;

  // Seals `length` bytes of text (at most wire::kMaxRecordText) as the next host record into
  // `record`: the record's size, or 0 when the link is not established or sealing failed (the
  // counter is then unchanged). Sealing spends the sequence number: a caller that cannot send the
  // whole record must end the session (WipeSecureSession) rather than seal other text again, as
  // part of the record may be on the wire and its keystream must never carry other text.
  uint32_t SealHostRecord(const uint8_t* text, uint32_t length,
                          uint8_t (&record)[wire::kMaxRecordSize]);
  // Takes device input. The text of each record it completes is appended to `text` at
  // `textLength`, which grows; what would pass `capacity` is verified, counted and lost. False
  // when the link was dropped by this input (the rest of it is not examined) or was not
  // established.
  bool OpenDeviceBytes(const uint8_t* bytes, uint32_t count, uint8_t* text, uint32_t capacity,
                       uint32_t& textLength);

 private:
  friend class SecureLinkTestPeer;

  SecureSession session_;
  SecurePhase phase_ = SecurePhase::kOff;
  bool deviceAnswered_ = false;
  bool deviceProofRefused_ = false;
  platform::Crypto& crypto_;
  platform::Clock& clock_;
  // The records' primitives, with the session key prepared from the handshake to the wipe.
  CryptoPrimitives primitives_{crypto_};
  // Only zeros outside RunHandshake. Held here rather than on its stack, so that the erasure
  // can be checked.
  HandshakeSecrets handshake_ = {};
};

}  // namespace tarvex::secure
