// The device's side of the secure link: handshake responder and record layer, as a byte-in /
// byte-out state machine with fixed buffers and no heap. It knows only the wire constants, the
// device's own crypto and a source of random bytes.
//
// While no session is established and no handshake is under way, host bytes that do not begin
// a hello (0x10 0x00) are plain command text. While established, host bytes are parsed as host
// records (0x30); a hello always starts a new handshake. A host message that does not fit the
// handshake step (type or length), or a wrong host proof, ends the handshake silently (no reply,
// back to plain text). A host record with a wrong tag or sequence number is answered with the
// device-locked notice 0x7F 0x01 0x00 and the session is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/random_source.h"
#include "device/crypto/link_primitives.h"
#include "wire/wire_constants.h"

namespace tarvex::device {

class SecureResponder {
 public:
  static constexpr size_t kMaxReply = 64;  // room for any handshake reply or notice
  static constexpr size_t kMaxText = 256;  // room for the text of one call's output

  explicit SecureResponder(RandomSource& random) : random_(random) {}
  ~SecureResponder();  // erases keys and buffers
  SecureResponder(const SecureResponder&) = delete;
  SecureResponder& operator=(const SecureResponder&) = delete;

  void SetMasterKey(const uint8_t key[16]);
  // Forgets the session and any partial message (a new connection).
  void Reset();
  bool Established() const;
  // The host message a handshake under way waits for; kNothing outside a handshake.
  enum class Awaiting { kNothing, kHostNonce, kHostProof };
  Awaiting HandshakeAwaits() const;

  struct Output {
    uint8_t reply[kMaxReply] = {};  // bytes to send to the host at once (handshake, notice)
    size_t replyLength = 0;
    uint8_t text[kMaxText] = {};  // command text from the host
    size_t textLength = 0;
    bool textWasSecure = false;  // the text came in host records (answer in device records)
  };

  // Feeds bytes the host sent, in order (the payloads of its output reports), and returns how
  // many were consumed. Consumption stops right after a byte that produced a reply or the text
  // of a host record, and before plain text would overflow `text` or run into a hello, so that
  // the caller can act on each output in the order the host meant; it then feeds the rest in
  // another call with a fresh Output. At least one byte is consumed whenever count > 0.
  size_t OnHostBytes(const uint8_t* bytes, size_t count, Output& out);

  // Wraps answer text in device records (at most 243 text bytes each, consecutive sequence
  // numbers); empty text gives one record without text. Returns the record bytes written, 0 when
  // not established or out of room (nothing is then written and no sequence number is used).
  size_t SealText(const uint8_t* text, size_t length, uint8_t* out, size_t capacity);

  // Forgets a host message or record of which only a part has come (its sender gave up).
  void AbandonPartialMessage();

  // Fault switches for tests.
  void CorruptNextTag();      // the next device record carries a changed tag byte
  void SkipSequenceNumber();  // the next device record skips one sequence number

  // For tests: true when no session key, handshake temporary or partial message is held (the
  // master key aside).
  bool HoldsNoSessionSecrets() const;

 private:
  struct State {
    enum class Phase { kIdle, kAwaitHostNonce, kAwaitHostProof, kEstablished };

    uint8_t masterKey[16] = {};
    Phase phase = Phase::kIdle;
    bool pendingHello = false;  // a 0x10 was seen where a hello may begin

    // Handshake temporaries, erased when the handshake ends either way.
    uint8_t deviceNonce[12] = {};
    uint8_t hostNonce[16] = {};
    uint8_t deviceRandom[16] = {};
    uint8_t handshakeKey[16] = {};

    uint8_t sessionKey[16] = {};
    // The device's crypto, holding the key schedule and MAC states of the handshake key while
    // the handshake runs and of the session key while the session lasts.
    DevicePrimitives primitives;
    uint32_t rxSeq = 0;
    uint32_t txSeq = 0;

    uint8_t message[wire::kMaxRecordSize] = {};  // handshake message or host record being received
    size_t messageFill = 0;

    bool corruptNextTag = false;

    class Machine;  // the steps of the device on this state

    void EraseHandshake();
    void EraseMessage();
    // Back to plain text with nothing of the session or a handshake kept.
    void Drop();
  };

  State state_;
  RandomSource& random_;
};

}  // namespace tarvex::device
