// Where the device's nonces come from: a hardware generator on a board, the system's generator on
// a host, fixed bytes in a test of the worked example.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device {

class RandomSource {
 public:
  // Fills `length` bytes; false when no random bytes can be had (the handshake then stops).
  virtual bool Fill(uint8_t* out, size_t length) = 0;

 protected:
  ~RandomSource() = default;
};

}  // namespace tarvex::device
