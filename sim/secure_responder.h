// The device's side of the secure link: handshake responder and record layer, as a byte-in /
// byte-out state machine with fixed buffers and no heap, so that it can move into firmware.
//
// While no session is established and no handshake is under way, host bytes that do not begin
// a hello (0x10 0x00) are plain command text. While established, host bytes are parsed as host
// records (0x30); a hello always starts a new handshake.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crypto.h"

namespace tarvex::sim {

class SecureResponder {
 public:
  static constexpr size_t kMaxReply = 64;   // room for any handshake reply or notice
  static constexpr size_t kMaxText = 256;   // room for the text of the host bytes of one call

  explicit SecureResponder(platform::Crypto& crypto);
  ~SecureResponder();  // erases keys and buffers

  void SetMasterKey(const uint8_t key[16]);
  // Forgets the session and any partial message (a new connection).
  void Reset();
  bool Established() const;

  struct Output {
    uint8_t reply[kMaxReply];  // bytes to send to the host at once (handshake, locked notice)
    size_t replyLength = 0;
    uint8_t text[kMaxText];    // command text from the host
    size_t textLength = 0;
    bool textWasSecure = false;  // the text came in host records (answer in device records)
  };

  // Feeds bytes the host sent, in order (the payloads of its output reports).
  void OnHostBytes(const uint8_t* bytes, size_t count, Output& out);

  // Wraps answer text in device records (at most 243 text bytes each, consecutive sequence
  // numbers). Returns the record bytes written, 0 when not established or out of room.
  size_t SealText(const uint8_t* text, size_t length, uint8_t* out, size_t capacity);

  // Fault switches for tests.
  void CorruptNextTag();            // the next device record carries a changed tag byte
  void SetRefuseHostProof(bool on);  // answer a correct host proof as if it were wrong

 private:
  struct State;
  State* state_;  // fixed-size, allocated once at construction
  platform::Crypto& crypto_;
};

}  // namespace tarvex::sim
