#include "device/core/secure_responder.h"

#include <cstring>

#include "device/crypto/link_primitives.h"
#include "device/crypto/wipe.h"
#include "wire/secure_layout.h"

namespace tarvex::device {

namespace {

using wire::kDeviceNonceSize;
using wire::kNonceSize;
using wire::kProofSize;
using wire::kRecordOverhead;
using wire::kRecordTagSize;
constexpr uint8_t kMinHostRecordLength = wire::kRecordLengthOverhead + 1;  // at least one text byte

bool AllZero(const uint8_t* bytes, size_t length) {
  uint8_t any = 0;
  for (size_t i = 0; i < length; ++i) any = static_cast<uint8_t>(any | bytes[i]);
  return any == 0;
}

}  // namespace

void SecureResponder::State::EraseHandshake() {
  SecureWipe(deviceNonce, sizeof deviceNonce);
  SecureWipe(hostNonce, sizeof hostNonce);
  SecureWipe(deviceRandom, sizeof deviceRandom);
  SecureWipe(handshakeKey, sizeof handshakeKey);
  primitives.ForgetKey();  // the handshake key's, or the session key's (dropped with it)
}

void SecureResponder::State::EraseMessage() {
  SecureWipe(message, sizeof message);
  messageFill = 0;
}

void SecureResponder::State::Drop() {
  EraseHandshake();
  EraseMessage();
  SecureWipe(sessionKey, sizeof sessionKey);
  rxSeq = 0;
  txSeq = 0;
  pendingHello = false;
  phase = Phase::kIdle;
}

namespace {

enum class Verdict {
  kTaken,      // consumed; go on
  kTakenStop,  // consumed and produced a reply or record text; return to the caller
  kRefused,    // not consumed; return to the caller, who feeds it again
  kAgain,      // the state changed; look at the same byte again
};

bool AppendReply(SecureResponder::Output& out, const uint8_t* bytes, size_t length) {
  if (out.replyLength + length > SecureResponder::kMaxReply) return false;
  std::memcpy(out.reply + out.replyLength, bytes, length);
  out.replyLength += length;
  return true;
}

}  // namespace

SecureResponder::~SecureResponder() {
  state_.Drop();
  SecureWipe(state_.masterKey, sizeof state_.masterKey);
}

void SecureResponder::SetMasterKey(const uint8_t key[16]) {
  std::memcpy(state_.masterKey, key, sizeof state_.masterKey);
}

void SecureResponder::Reset() {
  state_.Drop();
}

bool SecureResponder::Established() const {
  return state_.phase == State::Phase::kEstablished;
}

SecureResponder::Awaiting SecureResponder::HandshakeAwaits() const {
  switch (state_.phase) {
    case State::Phase::kAwaitHostNonce:
      return Awaiting::kHostNonce;
    case State::Phase::kAwaitHostProof:
      return Awaiting::kHostProof;
    default:
      return Awaiting::kNothing;
  }
}

void SecureResponder::CorruptNextTag() {
  state_.corruptNextTag = true;
}

void SecureResponder::SkipSequenceNumber() {
  ++state_.txSeq;
}

void SecureResponder::AbandonPartialMessage() {
  state_.EraseMessage();
  state_.pendingHello = false;
}

bool SecureResponder::HoldsNoSessionSecrets() const {
  const State& s = state_;
  return AllZero(s.sessionKey, sizeof s.sessionKey) &&
         AllZero(s.deviceNonce, sizeof s.deviceNonce) && AllZero(s.hostNonce, sizeof s.hostNonce) &&
         AllZero(s.deviceRandom, sizeof s.deviceRandom) &&
         AllZero(s.handshakeKey, sizeof s.handshakeKey) && AllZero(s.message, sizeof s.message) &&
         s.messageFill == 0 && !s.primitives.HoldsKey();
}

// The steps of the device, on the state, the device's crypto and the random source.
class SecureResponder::State::Machine {
 public:
  Machine(State& s, RandomSource& random, Output& out) : s_(s), random_(random), out_(out) {}

  Verdict Take(uint8_t byte) {
    switch (s_.phase) {
      case Phase::kIdle:
        return Plain(byte);
      case Phase::kAwaitHostNonce:
        return Handshake(byte, wire::kMsgHostNonce);
      case Phase::kAwaitHostProof:
        return Handshake(byte, wire::kMsgHostProof);
      case Phase::kEstablished:
        return Record(byte);
    }
    return Verdict::kTaken;
  }

 private:
  Verdict Plain(uint8_t byte) {
    if (s_.pendingHello) {
      s_.pendingHello = false;
      if (byte == 0x00) return Hello();
      out_.text[out_.textLength++] = wire::kMsgHello;  // it was text after all; room is certain
      if (byte == wire::kMsgHello) {
        // This byte may begin a hello in turn. Refusing it would consume nothing when the text
        // came from an earlier call; so it is taken, and the text goes out first.
        s_.pendingHello = true;
        return Verdict::kTakenStop;
      }
      return Verdict::kAgain;
    }
    if (byte == wire::kMsgHello) {
      // The text so far goes out before a handshake can begin.
      if (out_.textLength > 0) return Verdict::kRefused;
      s_.pendingHello = true;
      return Verdict::kTaken;
    }
    if (out_.textLength == SecureResponder::kMaxText) return Verdict::kRefused;
    out_.text[out_.textLength++] = byte;
    return Verdict::kTaken;
  }

  // Step 2: a fresh device nonce. Any session or handshake before it is gone.
  Verdict Hello() {
    s_.Drop();
    if (!random_.Fill(s_.deviceNonce, kDeviceNonceSize)) {
      s_.Drop();
      return Verdict::kTaken;
    }
    uint8_t reply[2 + kDeviceNonceSize] = {wire::kMsgDeviceNonce, kDeviceNonceSize};
    std::memcpy(reply + 2, s_.deviceNonce, kDeviceNonceSize);
    AppendReply(out_, reply, sizeof reply);
    SecureWipe(reply, sizeof reply);
    s_.phase = Phase::kAwaitHostNonce;
    return Verdict::kTakenStop;
  }

  Verdict Handshake(uint8_t byte, uint8_t expectedType) {
    uint8_t* m = s_.message;
    if (s_.messageFill == 0) {
      if (byte != expectedType && byte != wire::kMsgHello) {
        s_.Drop();  // not a handshake message: the host went back to plain text
        return Verdict::kAgain;
      }
      m[s_.messageFill++] = byte;
      return Verdict::kTaken;
    }
    if (s_.messageFill == 1) {
      const uint8_t expectedLength = m[0] == wire::kMsgHello ? 0 : 16;
      if (byte != expectedLength) {
        s_.Drop();
        return Verdict::kTaken;
      }
      m[s_.messageFill++] = byte;
      if (expectedLength == 0) return Hello();
      return Verdict::kTaken;
    }
    m[s_.messageFill++] = byte;
    if (s_.messageFill < 2u + m[1]) return Verdict::kTaken;
    const Verdict verdict = expectedType == wire::kMsgHostNonce ? HostNonce() : HostProof();
    s_.EraseMessage();
    return verdict;
  }

  // Step 4: device random and device proof.
  Verdict HostNonce() {
    std::memcpy(s_.hostNonce, s_.message + 2, kNonceSize);
    if (!random_.Fill(s_.deviceRandom, kNonceSize)) {
      s_.Drop();
      return Verdict::kTaken;
    }
    wire::DeriveHandshakeKey(s_.primitives, s_.masterKey, s_.deviceNonce, s_.handshakeKey);
    s_.primitives.PrepareKey(s_.handshakeKey);  // for the three MACs under it

    uint8_t reply[2 + kNonceSize + kProofSize] = {wire::kMsgDeviceProof, kNonceSize + kProofSize};
    std::memcpy(reply + 2, s_.deviceRandom, kNonceSize);
    wire::ComputeDeviceProof(s_.primitives, s_.handshakeKey, s_.hostNonce, s_.deviceRandom,
                             s_.deviceNonce, reply + 2 + kNonceSize);
    AppendReply(out_, reply, sizeof reply);
    SecureWipe(reply, sizeof reply);
    s_.phase = Phase::kAwaitHostProof;
    return Verdict::kTakenStop;
  }

  // Step 6: check the host proof; on success the session key and the acknowledgement.
  Verdict HostProof() {
    uint8_t expected[kProofSize];
    wire::ComputeHostProof(s_.primitives, s_.handshakeKey, s_.deviceRandom, s_.hostNonce, expected);
    const bool ok = EqualInConstantTime(expected, s_.message + 2, kProofSize);
    SecureWipe(expected, sizeof expected);

    if (ok) {
      wire::DeriveSessionKey(s_.primitives, s_.handshakeKey, s_.hostNonce, s_.deviceRandom,
                             s_.sessionKey);
    }
    s_.EraseHandshake();
    if (!ok) {
      s_.Drop();  // refused: no acknowledgement, the host's handshake runs into its deadline
      return Verdict::kTaken;
    }
    s_.primitives.PrepareKey(s_.sessionKey);  // once for every record of the session
    s_.rxSeq = 0;
    s_.txSeq = 0;
    s_.phase = Phase::kEstablished;
    AppendReply(out_, wire::kAckMessage, sizeof wire::kAckMessage);
    return Verdict::kTakenStop;
  }

  Verdict Record(uint8_t byte) {
    uint8_t* m = s_.message;
    if (s_.pendingHello) {
      s_.pendingHello = false;
      if (byte == 0x00) return Hello();
      return Verdict::kAgain;
    }
    if (s_.messageFill == 0) {
      if (byte == wire::kHostRecord) {
        m[s_.messageFill++] = byte;
      } else if (byte == wire::kMsgHello) {
        s_.pendingHello = true;
      }
      return Verdict::kTaken;  // anything else between records is skipped
    }
    if (s_.messageFill == 1) {
      if (byte >= kMinHostRecordLength) {
        m[s_.messageFill++] = byte;
      } else {
        s_.messageFill = 0;
      }
      return Verdict::kTaken;
    }
    m[s_.messageFill++] = byte;
    if (s_.messageFill < 2u + m[1]) return Verdict::kTaken;
    return HostRecord();
  }

  Verdict HostRecord() {
    // The answer's record will most likely start with this counter block: a short command's
    // decryption computes it alongside.
    uint8_t answerCounter[16];
    wire::BuildCounterBlock(wire::DirDeviceToHost, s_.txSeq, 0, answerCounter);
    s_.primitives.ExpectBlock(answerCounter);
    // The text of one record always fits: output stops after each record.
    uint32_t textLength = 0;
    const bool ok = wire::OpenRecord(s_.primitives, s_.sessionKey, wire::DirHostToDevice,
                                     s_.message, s_.rxSeq, out_.text, textLength);
    s_.EraseMessage();
    if (!ok) {
      SecureWipe(out_.text, sizeof out_.text);
      out_.textLength = 0;
      s_.Drop();
      AppendReply(out_, wire::kLockedNotice, sizeof wire::kLockedNotice);
      return Verdict::kTakenStop;
    }
    ++s_.rxSeq;
    out_.textLength = textLength;
    out_.textWasSecure = true;
    return Verdict::kTakenStop;
  }

  State& s_;
  RandomSource& random_;
  Output& out_;
};

size_t SecureResponder::OnHostBytes(const uint8_t* bytes, size_t count, Output& out) {
  out.replyLength = 0;
  out.textLength = 0;
  out.textWasSecure = false;
  if (bytes == nullptr) return 0;
  State::Machine machine(state_, random_, out);
  for (size_t i = 0; i < count; ++i) {
    Verdict verdict = machine.Take(bytes[i]);
    while (verdict == Verdict::kAgain) verdict = machine.Take(bytes[i]);
    if (verdict == Verdict::kTakenStop) return i + 1;
    if (verdict == Verdict::kRefused) return i;
  }
  return count;
}

size_t SecureResponder::SealText(const uint8_t* text, size_t length, uint8_t* out,
                                 size_t capacity) {
  State& s = state_;
  if (s.phase != State::Phase::kEstablished || out == nullptr) return 0;
  if (text == nullptr && length > 0) return 0;
  const size_t records =
      length == 0 ? 1 : (length + wire::kMaxRecordText - 1) / wire::kMaxRecordText;
  const size_t total = length + records * kRecordOverhead;
  if (total > capacity) return 0;

  uint32_t sequence = s.txSeq;
  size_t written = 0;
  size_t offset = 0;
  do {
    const size_t n =
        length - offset < wire::kMaxRecordText ? length - offset : wire::kMaxRecordText;
    uint8_t* record = out + written;
    wire::SealRecord(s.primitives, s.sessionKey, wire::kDeviceRecord, wire::DirDeviceToHost,
                     sequence, text + offset, static_cast<uint32_t>(n), record);
    if (s.corruptNextTag) {
      record[n + kRecordOverhead - 1] ^= 0x01;
      s.corruptNextTag = false;
    }
    written += n + kRecordOverhead;
    offset += n;
    ++sequence;
  } while (offset < length);
  s.txSeq = sequence;
  return written;
}

}  // namespace tarvex::device
