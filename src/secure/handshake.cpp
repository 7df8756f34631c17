// The six-message handshake: both sides prove that they hold the master key and derive a fresh
// session key from the two nonces and the device random.
#include <algorithm>
#include <cstring>

#include "platform/crypto.h"
#include "secure/primitives.h"
#include "secure/secure_link.h"
#include "wire/wire_constants.h"

namespace tarvex::secure {
namespace {

using wire::kDeviceNonceSize;
using wire::kNonceSize;
using wire::kProofSize;

// What the steps of one handshake share: the link, its I/O and the secrets so far.
struct Handshake {
  SecureLink& link;
  SecureSession& session;
  platform::Crypto& crypto;
  platform::Clock& clock;
  ByteWriter writer;
  ByteReader reader;
  void* context;
  uint32_t timeoutMs;
  HandshakeSecrets& secrets;
  CryptoPrimitives primitives{crypto};
  bool deviceAnswered = false;
  bool proofRefused = false;
};

// Erases a handshake's secrets however the handshake ends.
class SecretsEraser {
 public:
  explicit SecretsEraser(HandshakeSecrets& secrets) : secrets_(secrets) {}
  ~SecretsEraser() { platform::SecureZero(&secrets_, sizeof secrets_); }
  SecretsEraser(const SecretsEraser&) = delete;
  SecretsEraser& operator=(const SecretsEraser&) = delete;

 private:
  HandshakeSecrets& secrets_;
};

// Sends a message of 16 payload bytes; the copy on the stack is erased whether or not the write
// succeeded.
bool SendMessage(const Handshake& h, uint8_t type, const uint8_t (&payload)[16]) {
  uint8_t message[2 + 16] = {type, 16};
  std::memcpy(message + 2, payload, sizeof payload);
  const bool written = h.writer(message, sizeof message, h.context);
  platform::SecureZero(message, sizeof message);
  return written;
}

// The next message into secrets.payload, if it arrives by `deadline` with this type and length.
bool ReceiveMessage(Handshake& h, uint32_t deadline, uint8_t type, uint32_t length) {
  uint8_t typeReceived = 0;
  uint32_t lengthReceived = 0;
  return h.link.ReadHandshakeMessage(h.reader, h.context, deadline, typeReceived, h.secrets.payload,
                                     lengthReceived) &&
         typeReceived == type && lengthReceived == length;
}

// Later replies each get the whole timeout from just before they are read.
uint32_t NextDeadline(const Handshake& h) {
  return h.clock.NowMs() + h.timeoutMs;
}

bool SendHello(const Handshake& h) {
  return h.writer(wire::kHelloMessage, sizeof wire::kHelloMessage, h.context);
}

bool ReceiveDeviceNonce(Handshake& h, uint32_t deadline) {
  if (!ReceiveMessage(h, deadline, wire::kMsgDeviceNonce, kDeviceNonceSize)) return false;
  std::memcpy(h.secrets.deviceNonce, h.secrets.payload, kDeviceNonceSize);
  h.deviceAnswered = true;
  return true;
}

bool SendHostNonce(Handshake& h) {
  return h.crypto.RandomBytes(h.secrets.hostNonce, kNonceSize) &&
         SendMessage(h, wire::kMsgHostNonce, h.secrets.hostNonce);
}

bool ReceiveDeviceProof(Handshake& h) {
  if (!ReceiveMessage(h, NextDeadline(h), wire::kMsgDeviceProof, kNonceSize + kProofSize))
    return false;
  std::memcpy(h.secrets.deviceRandom, h.secrets.payload, kNonceSize);
  std::memcpy(h.secrets.deviceProof, h.secrets.payload + kNonceSize, kProofSize);
  return true;
}

// The handshake key: AES under the master key of the device nonce and the filler.
bool DeriveHandshakeKey(Handshake& h, uint8_t (&handshakeKeyOut)[16]) {
  return wire::DeriveHandshakeKey(h.primitives, h.session.MasterKey, h.secrets.deviceNonce,
                                  handshakeKeyOut);
}

bool CheckDeviceProof(Handshake& h) {
  HandshakeSecrets& s = h.secrets;
  if (!wire::ComputeDeviceProof(h.primitives, s.handshakeKey, s.hostNonce, s.deviceRandom,
                                s.deviceNonce, s.expectedProof)) {
    return false;
  }
  // Constant time: a device without the key learns nothing from how fast it is refused.
  const bool proven = platform::ConstantTimeEqual(s.expectedProof, s.deviceProof, kProofSize);
  h.proofRefused = !proven;
  return proven;
}

bool SendHostProof(Handshake& h) {
  HandshakeSecrets& s = h.secrets;
  return wire::ComputeHostProof(h.primitives, s.handshakeKey, s.deviceRandom, s.hostNonce,
                                s.hostProof) &&
         SendMessage(h, wire::kMsgHostProof, s.hostProof);
}

bool ReceiveAck(Handshake& h) {
  return ReceiveMessage(h, NextDeadline(h), wire::kMsgAck, 1) && h.secrets.payload[0] == 0x00;
}

bool DeriveSessionKey(Handshake& h, uint8_t (&sessionKeyOut)[16]) {
  const HandshakeSecrets& s = h.secrets;
  return wire::DeriveSessionKey(h.primitives, s.handshakeKey, s.hostNonce, s.deviceRandom,
                                sessionKeyOut);
}

// The steps in order; the first that fails ends the handshake.
bool RunSteps(Handshake& h, uint32_t firstDeadline) {
  SecureSession& session = h.session;
  if (!(SendHello(h) && ReceiveDeviceNonce(h, firstDeadline) && SendHostNonce(h) &&
        ReceiveDeviceProof(h) && DeriveHandshakeKey(h, h.secrets.handshakeKey) &&
        CheckDeviceProof(h) && SendHostProof(h) && ReceiveAck(h) &&
        DeriveSessionKey(h, session.SessionKey))) {
    return false;
  }
  session.RxSeq = 0;
  session.TxSeq = 0;
  session.RecordFill = 0;
  return true;
}

}  // namespace

bool SecureLink::RunHandshake(ByteWriter writer, ByteReader reader, void* context,
                              uint32_t timeoutMs) {
  // A link that was in use and fails to get a new session is dropped, not off.
  const bool wasInUse = phase_ != SecurePhase::kOff;
  WipeSecureSession();
  const SecurePhase failed = wasInUse ? SecurePhase::kDropped : SecurePhase::kOff;
  phase_ = failed;
  // The first reply's deadline counts from just before the hello goes out.
  const uint32_t deadline = clock_.NowMs() + timeoutMs;
  deviceAnswered_ = false;
  deviceProofRefused_ = false;
  if (writer == nullptr || reader == nullptr) return false;
  bool established = false;
  phase_ = SecurePhase::kHandshaking;
  {
    const SecretsEraser eraser(handshake_);
    Handshake handshake{*this,  session_, crypto_,   clock_,    writer,
                        reader, context,  timeoutMs, handshake_};
    established = RunSteps(handshake, deadline);
    deviceAnswered_ = handshake.deviceAnswered;
    deviceProofRefused_ = handshake.proofRefused;
  }
  phase_ = established ? SecurePhase::kEstablished : failed;
  if (established) {
    primitives_.PrepareKey(session_.SessionKey);
  } else {
    WipeSecureSession();
  }
  return established;
}

bool SecureLink::HoldsNoHandshakeSecrets() const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&handshake_);
  return std::all_of(bytes, bytes + sizeof handshake_, [](uint8_t b) { return b == 0; });
}

bool SecureLink::ReadHandshakeMessage(ByteReader reader, void* context, uint32_t deadline,
                                      uint8_t& typeOut,
                                      uint8_t (&payloadOut)[wire::kMaxHandshakePayload],
                                      uint32_t& payloadLengthOut) {
  if (reader == nullptr) return false;
  uint8_t message[2 + wire::kMaxHandshakePayload];
  uint8_t chunk[128];
  uint32_t expected = 2;
  uint32_t count = 0;
  bool complete = false;
  while (!complete) {
    const int32_t remaining = platform::TickDiff(deadline, clock_.NowMs());
    if (remaining <= 0) break;
    // The reader's count is not trusted beyond the room it was given.
    const uint32_t got = std::min<uint32_t>(
        reader(chunk, sizeof chunk, static_cast<uint32_t>(remaining), context), sizeof chunk);
    // Bytes behind the completing one are discarded.
    for (uint32_t i = 0; i < got && !complete; ++i) {
      message[count++] = chunk[i];
      if (count == 2) expected = 2u + message[1];
      complete = count == expected;
    }
    platform::SecureZero(chunk, sizeof chunk);
  }
  if (complete) {
    typeOut = message[0];
    payloadLengthOut = expected - 2;
    std::memcpy(payloadOut, message + 2, payloadLengthOut);
  }
  platform::SecureZero(message, sizeof message);
  return complete;
}

}  // namespace tarvex::secure
