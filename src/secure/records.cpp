// The secure record layer: host records out, device records (and the device-locked notice) in.
#include <algorithm>
#include <cstring>

#include "platform/crypto.h"
#include "secure/primitives.h"
#include "secure/secure_link.h"
#include "wire/wire_constants.h"

namespace tarvex::secure {
namespace {

constexpr uint32_t kMinDeviceRecordLength = wire::kRecordLengthOverhead;  // of an empty record

// Verifies and decrypts the complete device record in session.RecordBuf and appends its text to
// text[textLength..capacity). False when the link must fail.
bool AcceptRecord(SecureSession& session, CryptoPrimitives& primitives, uint8_t* text,
                  uint32_t capacity, uint32_t& textLength) {
  const uint8_t* record = session.RecordBuf;
  if (record[0] == wire::kDeviceLocked) return false;

  uint8_t plaintext[wire::kMaxRecordText];
  uint32_t length = 0;
  if (!wire::OpenRecord(primitives, session.SessionKey, wire::DirDeviceToHost, record,
                        session.RxSeq, plaintext, length)) {
    platform::SecureZero(plaintext, sizeof plaintext);
    return false;
  }
  ++session.RxSeq;
  if (text != nullptr && textLength < capacity) {
    const uint32_t n = std::min(length, capacity - textLength);
    std::memcpy(text + textLength, plaintext, n);
    textLength += n;
  }
  platform::SecureZero(plaintext, sizeof plaintext);
  return true;
}

}  // namespace

uint32_t SecureLink::SealHostRecord(const uint8_t* text, uint32_t length,
                                    uint8_t (&record)[wire::kMaxRecordSize]) {
  if (phase_ != SecurePhase::kEstablished) return 0;
  if (length > wire::kMaxRecordText || (text == nullptr && length > 0)) return 0;
  if (!wire::SealRecord(primitives_, session_.SessionKey, wire::kHostRecord, wire::DirHostToDevice,
                        session_.TxSeq, text, length, record)) {
    platform::SecureZero(record, sizeof record);
    return 0;
  }
  ++session_.TxSeq;
  return length + wire::kRecordOverhead;
}

bool SecureLink::OpenDeviceBytes(const uint8_t* bytes, uint32_t count, uint8_t* text,
                                 uint32_t capacity, uint32_t& textLength) {
  if (phase_ != SecurePhase::kEstablished) return false;
  if (bytes == nullptr) return true;  // nothing to examine

  uint8_t* buf = session_.RecordBuf;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    const uint32_t fill = session_.RecordFill;
    if (fill == 0) {
      if (byte == wire::kDeviceRecord || byte == wire::kDeviceLocked) {
        buf[0] = byte;
        session_.RecordFill = 1;
      }
      continue;
    }
    if (fill == 1) {
      // A rejected length byte is consumed; it is not looked at again as a type byte.
      const bool lengthFits =
          buf[0] == wire::kDeviceRecord ? byte >= kMinDeviceRecordLength : byte == 1;
      if (lengthFits) {
        buf[1] = byte;
        session_.RecordFill = 2;
      } else {
        session_.RecordFill = 0;
      }
      continue;
    }
    if (fill >=
        wire::kMaxRecordSize) {  // cannot happen through this parser; never write past RecordBuf
      session_.RecordFill = 0;
      continue;
    }
    buf[fill] = byte;
    session_.RecordFill = fill + 1;
    if (session_.RecordFill < 2u + buf[1]) continue;

    const uint32_t recordSize = session_.RecordFill;
    if (!AcceptRecord(session_, primitives_, text, capacity, textLength)) {
      WipeSecureSession();
      return false;  // the rest of this input is not examined
    }
    // The record has been delivered; its bytes are not kept.
    platform::SecureZero(buf, recordSize);
    session_.RecordFill = 0;
  }
  return true;
}

}  // namespace tarvex::secure
