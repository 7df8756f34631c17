// The device's command interpreter: an ELM327-style text protocol over a vehicle model.
//
// One call answers one command line (received without its carriage return) with the text an
// ELM327 would send for it: the echo of the line when echo is on, the answer lines, an empty
// line and the prompt ">". Line ends are CR, or CR LF with line feeds on. Everything lives in
// the interpreter and the buffers its owner hands it: no heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/vehicle_model.h"

namespace tarvex::device {

class ElmInterpreter {
 public:
  static constexpr char kDefaultBanner[] = "ELM327 v1.5";
  // Characters of a command line that count; the rest of a longer line is ignored.
  static constexpr size_t kMaxLine = 255;
  // The length field of an ISO 15765 first frame has 12 bits.
  static constexpr size_t kMaxResponse = 0xFFF;

  // The most answer text a line can produce with `dataCapacity` bytes of response room: the
  // echo, multi-frame data with headers and spaces, and the prompt.
  static constexpr size_t TextCapacityFor(size_t dataCapacity) {
    const size_t response = dataCapacity < kMaxResponse ? dataCapacity : kMaxResponse;
    return 2 * kMaxLine + 64 + (response / 7 + 2) * 34;
  }

  // `data` is room for one response (the pair mode + 0x40 and pid, then the model's bytes),
  // `dataCapacity` bytes, at least 2; `model` may be null (every request is then answered
  // "NO DATA").
  ElmInterpreter(VehicleModel* model, uint8_t* data, size_t dataCapacity)
      : model_(model), data_(data), dataCapacity_(dataCapacity) {}

  // Writes the answer text into `out` and returns its length; text beyond `capacity` is cut
  // off (TextCapacityFor gives the room that is always enough).
  size_t Execute(const char* line, size_t length, uint32_t nowMs, char* out, size_t capacity);

  void SetModel(VehicleModel* model) { model_ = model; }
  // The identification text of ATZ, ATWS and ATI; kept by pointer.
  void SetBanner(const char* banner) { banner_ = banner; }

  // The switches of ATE, ATL, ATS and ATH.
  bool echo() const { return echo_; }
  bool lineFeeds() const { return lineFeeds_; }
  bool spaces() const { return spaces_; }
  bool headers() const { return headers_; }
  // The CAN id requests go to (ATSH); the functional id until set.
  uint16_t header() const { return header_; }

 private:
  class Reply;  // the answer being written

  VehicleModel* model_;
  uint8_t* data_;
  size_t dataCapacity_;
  const char* banner_ = kDefaultBanner;
  char lastCommand_[kMaxLine] = {};
  size_t lastCommandLength_ = 0;
  bool echo_ = true;
  bool lineFeeds_ = false;
  bool spaces_ = true;
  bool headers_ = false;
  uint16_t header_ = kFunctionalRequestId;
};

}  // namespace tarvex::device
