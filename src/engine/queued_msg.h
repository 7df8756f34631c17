// A PASSTHRU_MSG as the queues hold it: the six header fields and the data bytes up to the last
// non-zero one. A request that is polled for hours must not cost 4 KB per queued frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "tarvex/j2534.h"

namespace tarvex::engine {

class QueuedMsg {
 public:
  QueuedMsg() = default;
  explicit QueuedMsg(const PASSTHRU_MSG& msg) { Assign(msg); }
  QueuedMsg(const QueuedMsg& other) { *this = other; }
  QueuedMsg& operator=(const QueuedMsg& other);
  // A moved-from message is left empty (no data bytes), never with a length that its buffers do
  // not hold.
  QueuedMsg(QueuedMsg&& other) noexcept { *this = std::move(other); }
  QueuedMsg& operator=(QueuedMsg&& other) noexcept;

  void Assign(const PASSTHRU_MSG& msg);
  // Sets the data bytes; bytes beyond `length` read as zero.
  void SetData(const uint8_t* data, uint32_t length);
  // Writes the whole 4152-byte record.
  void CopyTo(PASSTHRU_MSG& out) const;

  uint32_t ProtocolID = 0;
  uint32_t RxStatus = 0;
  uint32_t TxFlags = 0;
  uint32_t Timestamp = 0;
  uint32_t DataSize = 0;
  uint32_t ExtraDataIndex = 0;

  uint32_t StoredBytes() const { return length_; }
  // Data byte i (zero beyond the stored bytes).
  uint8_t Data(uint32_t i) const { return i < length_ ? Bytes()[i] : 0; }
  // Heap bytes owned beyond the object itself.
  size_t HeapBytes() const { return heap_ ? length_ : 0; }

 private:
  static constexpr uint32_t kInline = 24;
  const uint8_t* Bytes() const { return heap_ ? heap_.get() : inline_; }
  void SetBytes(const uint8_t* data, uint32_t length);

  uint32_t length_ = 0;
  uint8_t inline_[kInline] = {};
  std::unique_ptr<uint8_t[]> heap_;
};

}  // namespace tarvex::engine
