// The TCP framing of reports as both ends take it from a stream: bytes arrive in pieces of the
// sizes the fuzzer chooses, frames are taken as they complete, and the first frame is read as
// the device's identity, as the host does at connect.
//
// Input: one byte, the largest piece a receive hands over (0: as much as fits), then the stream.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "wire/frames.h"

namespace {

using tarvex::fuzz::Check;
using tarvex::wire::FrameAssembler;
using tarvex::wire::kMaxFrameBody;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0];
  const uint8_t* stream = data + 1;
  const size_t streamSize = size - 1;

  FrameAssembler frames;
  size_t offset = 0;
  size_t taken = 0;  // stream bytes handed back as frames, length bytes included
  bool first = true;
  for (;;) {
    size_t n = frames.FreeRoom();
    if (piece != 0 && piece < n) n = piece;
    if (streamSize - offset < n) n = streamSize - offset;
    std::memcpy(frames.FreeSpace(), stream + offset, n);
    frames.Commit(n);
    offset += n;

    uint8_t body[kMaxFrameBody];
    size_t length = 0;
    FrameAssembler::Result result;
    while ((result = frames.Take(body, length)) == FrameAssembler::Result::kFrame) {
      Check(length >= 1 && length <= kMaxFrameBody);
      // The frame is the stream's bytes at its place, unchanged.
      Check(stream[taken] == length && std::memcmp(body, stream + taken + 1, length) == 0);
      taken += 1 + length;
      if (first) {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        if (tarvex::wire::DecodeIdentity(body, length, vendorId, productId)) {
          uint8_t encoded[tarvex::wire::kIdentityFrameSize];
          tarvex::wire::EncodeIdentity(vendorId, productId, encoded);
          Check(std::memcmp(encoded, stream + taken - 5, sizeof encoded) == 0);
        }
        first = false;
      }
    }
    Check(frames.Buffered() == offset - taken);
    if (result == FrameAssembler::Result::kBad) {
      // Only a length byte of 0 or above 66 stops the stream.
      Check(stream[taken] == 0 || stream[taken] > kMaxFrameBody);
      return 0;
    }
    if (offset == streamSize) break;
    // The buffer holds at least one whole frame, so it can never fill up without one.
    Check(frames.FreeRoom() > 0);
  }
  return 0;
}
