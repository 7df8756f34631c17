#include "device/core/secure_responder.h"

#include <cstring>

#include "device/crypto/aes128.h"
#include "device/crypto/sha256.h"
#include "device/crypto/wipe.h"

namespace tarvex::device {

namespace {

constexpr size_t kDeviceNonceSize = 12;
constexpr size_t kNonceSize = 16;
constexpr size_t kProofSize = 16;
constexpr size_t kTagSize = 8;
constexpr size_t kRecordOverhead = 6 + kTagSize;            // type, length, sequence number, tag
constexpr uint8_t kMinHostRecordLength = 4 + kTagSize + 1;  // at least one text byte

void PutLe32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

bool AllZero(const uint8_t* bytes, size_t length) {
  uint8_t any = 0;
  for (size_t i = 0; i < length; ++i) any = static_cast<uint8_t>(any | bytes[i]);
  return any == 0;
}

// One piece of a MAC's input.
struct MacPart {
  const uint8_t* data;
  size_t length;
};

// First `length` bytes of HMAC-SHA256 under a 16-byte key; the full MAC is erased.
void Mac(const uint8_t key[16], const MacPart* parts, size_t partCount, uint8_t* out,
         size_t length) {
  HmacSha256 hmac;
  hmac.Start(key, 16);
  for (size_t i = 0; i < partCount; ++i) hmac.Update(parts[i].data, parts[i].length);
  uint8_t mac[HmacSha256::kMacSize];
  hmac.Finish(mac);
  std::memcpy(out, mac, length);
  SecureWipe(mac, sizeof mac);
}

// The counter-mode transform of the records: per 16-byte step the block is direction, seven
// zeros, the sequence number least significant byte first, the step index most significant
// byte first.
void Ctr(const uint8_t key[16], uint8_t direction, uint32_t sequence, const uint8_t* in,
         uint8_t* out, size_t length) {
  uint8_t block[16];
  uint8_t keystream[16];
  for (size_t offset = 0, index = 0; offset < length; offset += 16, ++index) {
    std::memset(block, 0, sizeof block);
    block[0] = direction;
    PutLe32(sequence, block + 8);
    for (int i = 0; i < 4; ++i) block[12 + i] = static_cast<uint8_t>(index >> (24 - 8 * i));
    Aes128EncryptBlock(key, block, keystream);
    for (size_t j = 0; j < 16 && offset + j < length; ++j) {
      out[offset + j] = in[offset + j] ^ keystream[j];
    }
  }
  SecureWipe(block, sizeof block);
  SecureWipe(keystream, sizeof keystream);
}

void Tag(const uint8_t key[16], uint8_t direction, uint32_t sequence, const uint8_t* ciphertext,
         size_t length, uint8_t tag[kTagSize]) {
  const uint8_t label = wire::LabelRecordTag;
  uint8_t sequenceBytes[4];
  PutLe32(sequence, sequenceBytes);
  const MacPart parts[] = {{&label, 1}, {&direction, 1}, {sequenceBytes, 4}, {ciphertext, length}};
  Mac(key, parts, 4, tag, kTagSize);
}

}  // namespace

void SecureResponder::State::EraseHandshake() {
  SecureWipe(deviceNonce, sizeof deviceNonce);
  SecureWipe(hostNonce, sizeof hostNonce);
  SecureWipe(deviceRandom, sizeof deviceRandom);
  SecureWipe(handshakeKey, sizeof handshakeKey);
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
         s.messageFill == 0;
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
    uint8_t block[16];
    std::memcpy(block, s_.deviceNonce, kDeviceNonceSize);
    std::memcpy(block + kDeviceNonceSize, wire::KdfFiller, sizeof wire::KdfFiller);
    if (!random_.Fill(s_.deviceRandom, kNonceSize)) {
      SecureWipe(block, sizeof block);
      s_.Drop();
      return Verdict::kTaken;
    }
    Aes128EncryptBlock(s_.masterKey, block, s_.handshakeKey);
    SecureWipe(block, sizeof block);

    uint8_t reply[2 + kNonceSize + kProofSize] = {wire::kMsgDeviceProof, kNonceSize + kProofSize};
    std::memcpy(reply + 2, s_.deviceRandom, kNonceSize);
    const uint8_t label = wire::LabelDeviceProof;
    const MacPart parts[] = {{&label, 1},
                             {s_.hostNonce, kNonceSize},
                             {s_.deviceRandom, kNonceSize},
                             {s_.deviceNonce, kDeviceNonceSize}};
    Mac(s_.handshakeKey, parts, 4, reply + 2 + kNonceSize, kProofSize);
    AppendReply(out_, reply, sizeof reply);
    SecureWipe(reply, sizeof reply);
    s_.phase = Phase::kAwaitHostProof;
    return Verdict::kTakenStop;
  }

  // Step 6: check the host proof; on success the session key and the acknowledgement.
  Verdict HostProof() {
    uint8_t expected[kProofSize];
    const uint8_t hostLabel = wire::LabelHostProof;
    const MacPart proofParts[] = {
        {&hostLabel, 1}, {s_.deviceRandom, kNonceSize}, {s_.hostNonce, kNonceSize}};
    Mac(s_.handshakeKey, proofParts, 3, expected, kProofSize);
    const bool ok = EqualInConstantTime(expected, s_.message + 2, kProofSize);
    SecureWipe(expected, sizeof expected);

    const uint8_t keyLabel = wire::LabelSessionKey;
    const MacPart keyParts[] = {
        {&keyLabel, 1}, {s_.hostNonce, kNonceSize}, {s_.deviceRandom, kNonceSize}};
    if (ok) Mac(s_.handshakeKey, keyParts, 3, s_.sessionKey, sizeof s_.sessionKey);
    s_.EraseHandshake();
    if (!ok) {
      s_.Drop();  // refused: no acknowledgement, the host's handshake runs into its deadline
      return Verdict::kTaken;
    }
    s_.rxSeq = 0;
    s_.txSeq = 0;
    s_.phase = Phase::kEstablished;
    const uint8_t ack[] = {wire::kMsgAck, 0x01, 0x00};
    AppendReply(out_, ack, sizeof ack);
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
    const uint8_t* m = s_.message;
    const size_t textLength = m[1] - 4u - kTagSize;
    const uint32_t sequence = GetLe32(m + 2);
    uint8_t expected[kTagSize];
    Tag(s_.sessionKey, wire::DirHostToDevice, sequence, m + 6, textLength, expected);
    bool ok = EqualInConstantTime(expected, m + 6 + textLength, kTagSize);
    ok = ok && sequence == s_.rxSeq;
    SecureWipe(expected, sizeof expected);
    // The text of one record always fits: output stops after each record.
    if (ok) Ctr(s_.sessionKey, wire::DirHostToDevice, sequence, m + 6, out_.text, textLength);
    s_.EraseMessage();
    if (!ok) {
      SecureWipe(out_.text, sizeof out_.text);
      out_.textLength = 0;
      s_.Drop();
      const uint8_t notice[] = {wire::kDeviceLocked, 0x01, 0x00};
      AppendReply(out_, notice, sizeof notice);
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
    record[0] = wire::kDeviceRecord;
    record[1] = static_cast<uint8_t>(n + 4 + kTagSize);
    PutLe32(sequence, record + 2);
    Ctr(s.sessionKey, wire::DirDeviceToHost, sequence, text + offset, record + 6, n);
    Tag(s.sessionKey, wire::DirDeviceToHost, sequence, record + 6, n, record + 6 + n);
    if (s.corruptNextTag) {
      record[6 + n + kTagSize - 1] ^= 0x01;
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
