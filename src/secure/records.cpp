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

// Verifies and decrypts the complete device record in session.RecordBuf and hands its text to
// the sink. False when the link must fail.
bool AcceptRecord(SecureSession& session, platform::Crypto& crypto, RecordSink sink,
                  void* context) {
  const uint8_t* record = session.RecordBuf;
  if (record[0] == wire::kDeviceLocked) return false;

  CryptoPrimitives primitives(crypto);
  uint8_t plaintext[wire::kMaxRecordText];
  uint32_t textLength = 0;
  if (!wire::OpenRecord(primitives, session.SessionKey, wire::DirDeviceToHost, record,
                        session.RxSeq, plaintext, textLength)) {
    platform::SecureZero(plaintext, sizeof plaintext);
    return false;
  }
  ++session.RxSeq;
  if (sink != nullptr && textLength > 0) sink(plaintext, textLength, context);
  platform::SecureZero(plaintext, sizeof plaintext);
  return true;
}

}  // namespace

bool SecureLink::SendSecureRecords(const uint8_t* text, uint32_t length, ByteWriter writer,
                                   void* context) {
  if (!session.Established) return false;
  if (length == 0) return true;
  if (text == nullptr || writer == nullptr) return false;

  CryptoPrimitives primitives(crypto_);
  uint8_t record[wire::kMaxRecordSize];
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t n = std::min(wire::kMaxRecordText, length - offset);
    if (!wire::SealRecord(primitives, session.SessionKey, wire::kHostRecord, wire::DirHostToDevice,
                          session.TxSeq, text + offset, n, record)) {
      platform::SecureZero(record, sizeof record);
      return false;
    }
    const bool written = writer(record, n + wire::kRecordOverhead, context);
    platform::SecureZero(record, sizeof record);
    if (!written) {
      // Part of the record may be on the wire (its first report, or a write that completed as
      // its wait ran out), so its sequence number is spent; a new session, not a counter that
      // guesses what the device saw, makes sure no keystream is ever used twice.
      WipeSecureSession();
      return false;
    }
    ++session.TxSeq;
    offset += n;
  }
  return true;
}

bool SecureLink::AcceptDeviceBytes(const uint8_t* bytes, uint32_t count, RecordSink sink,
                                   void* context) {
  if (!session.Established) return false;
  if (bytes == nullptr) return true;  // nothing to examine

  uint8_t* buf = session.RecordBuf;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    const uint32_t fill = session.RecordFill;
    if (fill == 0) {
      if (byte == wire::kDeviceRecord || byte == wire::kDeviceLocked) {
        buf[0] = byte;
        session.RecordFill = 1;
      }
      continue;
    }
    if (fill == 1) {
      // A rejected length byte is consumed; it is not looked at again as a type byte.
      const bool lengthFits =
          buf[0] == wire::kDeviceRecord ? byte >= kMinDeviceRecordLength : byte == 1;
      if (lengthFits) {
        buf[1] = byte;
        session.RecordFill = 2;
      } else {
        session.RecordFill = 0;
      }
      continue;
    }
    if (fill >=
        wire::kMaxRecordSize) {  // cannot happen through this parser; never write past RecordBuf
      session.RecordFill = 0;
      continue;
    }
    buf[fill] = byte;
    session.RecordFill = fill + 1;
    if (session.RecordFill < 2u + buf[1]) continue;

    const uint32_t recordSize = session.RecordFill;
    if (!AcceptRecord(session, crypto_, sink, context)) {
      WipeSecureSession();
      return false;  // the rest of this input is not examined
    }
    // The record has been delivered; its bytes are not kept.
    platform::SecureZero(buf, recordSize);
    session.RecordFill = 0;
  }
  return true;
}

}  // namespace tarvex::secure
