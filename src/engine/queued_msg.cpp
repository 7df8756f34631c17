/*
 * Holds a message's header fields and its data bytes up to the last non-zero one. Up to 24 bytes
 * are stored inline and anything longer on the heap; Bytes() picks the buffer by whether heap_ is
 * set. Copying duplicates only the stored bytes, while moving takes the heap buffer and leaves the
 * source empty. CopyTo rebuilds the full fixed-size record with zeros after the stored bytes.
 */
#include "engine/queued_msg.h"

namespace tarvex::engine {
namespace {

// The six header fields, from a QueuedMsg or a PASSTHRU_MSG.
template <typename From>
void CopyHeaderFields(QueuedMsg& to, const From& from) {
  to.ProtocolID = from.ProtocolID;
  to.RxStatus = from.RxStatus;
  to.TxFlags = from.TxFlags;
  to.Timestamp = from.Timestamp;
  to.DataSize = from.DataSize;
  to.ExtraDataIndex = from.ExtraDataIndex;
}

}  // namespace

QueuedMsg& QueuedMsg::operator=(const QueuedMsg& other) {
  if (this == &other) return *this;
  CopyHeaderFields(*this, other);
  // Allocates a fresh heap copy when the source's bytes are on the heap, so the two objects never
  // share a buffer.
  SetBytes(other.Bytes(), other.length_);
  return *this;
}

QueuedMsg& QueuedMsg::operator=(QueuedMsg&& other) noexcept {
  if (this == &other) return *this;
  CopyHeaderFields(*this, other);
  // The length goes to zero together with the heap buffer, so the source's length never exceeds
  // what its buffers hold.
  length_ = std::exchange(other.length_, 0);
  std::memcpy(inline_, other.inline_, sizeof inline_);
  heap_ = std::move(other.heap_);
  return *this;
}

void QueuedMsg::Assign(const PASSTHRU_MSG& msg) {
  CopyHeaderFields(*this, msg);
  uint32_t length = sizeof msg.Data;
  while (length > 0 && msg.Data[length - 1] == 0) --length;
  SetBytes(msg.Data, length);
}

void QueuedMsg::SetData(const uint8_t* data, uint32_t length) {
  while (length > 0 && data[length - 1] == 0) --length;
  SetBytes(data, length);
}

void QueuedMsg::SetBytes(const uint8_t* data, uint32_t length) {
  if (length <= kInline) {
    std::memcpy(inline_, data, length);
    // Resetting heap_ makes Bytes() read the inline buffer again.
    heap_.reset();
  } else {
    auto copy = std::make_unique<uint8_t[]>(length);
    std::memcpy(copy.get(), data, length);
    heap_ = std::move(copy);
  }
  // For example, 30 bytes go to the heap, and HeapBytes then reports 30.
  length_ = length;
}

void QueuedMsg::CopyTo(PASSTHRU_MSG& out) const {
  out.ProtocolID = ProtocolID;
  out.RxStatus = RxStatus;
  out.TxFlags = TxFlags;
  out.Timestamp = Timestamp;
  out.DataSize = DataSize;
  out.ExtraDataIndex = ExtraDataIndex;
  std::memcpy(out.Data, Bytes(), length_);
  // Zero-fills everything after the stored bytes, so no stale contents of `out` remain.
  std::memset(out.Data + length_, 0, sizeof out.Data - length_);
}

}  // namespace tarvex::engine
