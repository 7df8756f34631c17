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

constexpr uint32_t kDeviceNonceSize = 12;
constexpr uint32_t kNonceSize = 16;
constexpr uint32_t kProofSize = 16;

// Everything secret that a handshake holds outside the session; erased however it ends.
struct HandshakeSecrets {
  uint8_t deviceNonce[kDeviceNonceSize];
  uint8_t hostNonce[kNonceSize];
  uint8_t deviceRandom[kNonceSize];
  uint8_t handshakeKey[16];
  uint8_t expectedProof[kProofSize];
  uint8_t payload[255];  // the last message received
  ~HandshakeSecrets() { platform::SecureZero(this, sizeof *this); }
};

// Sets a flag for the life of a scope, however the scope is left.
class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  bool& flag_;
};

// Sends a message of 16 payload bytes and erases it whether or not the write succeeded.
bool SendAndErase(uint8_t (&message)[2 + 16], ByteWriter writer, void* context) {
  const bool written = writer(message, sizeof message, context);
  platform::SecureZero(message, sizeof message);
  return written;
}

bool RunSteps(SecureLink& link, platform::Crypto& crypto, platform::Clock& clock, ByteWriter writer,
              ByteReader reader, void* context, uint32_t timeoutMs, uint32_t deadline,
              HandshakeSecrets& s) {
  SecureSession& session = link.session;
  uint8_t type = 0;
  uint32_t length = 0;

  static const uint8_t kHelloMessage[2] = {wire::kMsgHello, 0x00};
  if (!writer(kHelloMessage, sizeof kHelloMessage, context)) return false;

  if (!link.ReadHandshakeMessage(reader, context, deadline, type, s.payload, length)) return false;
  if (type != wire::kMsgDeviceNonce || length != kDeviceNonceSize) return false;
  std::memcpy(s.deviceNonce, s.payload, kDeviceNonceSize);

  if (!crypto.RandomBytes(s.hostNonce, kNonceSize)) return false;
  uint8_t message[2 + 16] = {wire::kMsgHostNonce, kNonceSize};
  std::memcpy(message + 2, s.hostNonce, kNonceSize);
  if (!SendAndErase(message, writer, context)) return false;

  deadline = clock.NowMs() + timeoutMs;
  if (!link.ReadHandshakeMessage(reader, context, deadline, type, s.payload, length)) return false;
  if (type != wire::kMsgDeviceProof || length != kNonceSize + kProofSize) return false;
  std::memcpy(s.deviceRandom, s.payload, kNonceSize);
  const uint8_t* receivedProof = s.payload + kNonceSize;

  uint8_t block[16];
  std::memcpy(block, s.deviceNonce, kDeviceNonceSize);
  std::memcpy(block + kDeviceNonceSize, wire::KdfFiller, sizeof wire::KdfFiller);
  const bool keyed = AesEncryptBlock(crypto, session.MasterKey, block, s.handshakeKey);
  platform::SecureZero(block, sizeof block);
  if (!keyed) return false;

  {
    const uint8_t* addresses[] = {&wire::LabelDeviceProof, s.hostNonce, s.deviceRandom, s.deviceNonce};
    const uint32_t counts[] = {1, kNonceSize, kNonceSize, kDeviceNonceSize};
    if (!HmacSha256Parts(crypto, s.handshakeKey, 16, addresses, counts, 4, s.expectedProof,
                         kProofSize)) {
      return false;
    }
  }
  // Constant time: a device without the key learns nothing from how fast it is refused.
  if (!platform::ConstantTimeEqual(s.expectedProof, receivedProof, kProofSize)) return false;

  message[0] = wire::kMsgHostProof;
  message[1] = kProofSize;
  {
    const uint8_t* addresses[] = {&wire::LabelHostProof, s.deviceRandom, s.hostNonce};
    const uint32_t counts[] = {1, kNonceSize, kNonceSize};
    if (!HmacSha256Parts(crypto, s.handshakeKey, 16, addresses, counts, 3, message + 2,
                         kProofSize)) {
      platform::SecureZero(message, sizeof message);
      return false;
    }
  }
  if (!SendAndErase(message, writer, context)) return false;

  deadline = clock.NowMs() + timeoutMs;
  if (!link.ReadHandshakeMessage(reader, context, deadline, type, s.payload, length)) return false;
  if (type != wire::kMsgAck || length != 1 || s.payload[0] != 0x00) return false;

  {
    const uint8_t* addresses[] = {&wire::LabelSessionKey, s.hostNonce, s.deviceRandom};
    const uint32_t counts[] = {1, kNonceSize, kNonceSize};
    if (!HmacSha256Parts(crypto, s.handshakeKey, 16, addresses, counts, 3, session.SessionKey,
                         16)) {
      return false;
    }
  }
  session.RxSeq = 0;
  session.TxSeq = 0;
  session.RecordFill = 0;
  session.Established = true;
  return true;
}

}  // namespace

bool SecureLink::RunHandshake(ByteWriter writer, ByteReader reader, void* context,
                              uint32_t timeoutMs) {
  WipeSecureSession();
  // The first reply's deadline counts from just before the hello goes out.
  const uint32_t deadline = clock_.NowMs() + timeoutMs;
  if (writer == nullptr || reader == nullptr) return false;
  bool established = false;
  {
    const RunningFlag running(HandshakeRunning);
    HandshakeSecrets secrets;
    established =
        RunSteps(*this, crypto_, clock_, writer, reader, context, timeoutMs, deadline, secrets);
  }
  if (!established) WipeSecureSession();
  return established;
}

bool SecureLink::ReadHandshakeMessage(ByteReader reader, void* context, uint32_t deadline,
                                      uint8_t& type, uint8_t (&payload)[255],
                                      uint32_t& payloadLength) {
  if (reader == nullptr) return false;
  uint8_t message[2 + 255];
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
    type = message[0];
    payloadLength = expected - 2;
    std::memcpy(payload, message + 2, payloadLength);
  }
  platform::SecureZero(message, sizeof message);
  return complete;
}

}  // namespace tarvex::secure
