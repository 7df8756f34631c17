// The device's command interpreter: an ELM327-style text protocol over a vehicle model.
//
// One call answers one command line (received without its carriage return) with the text an
// ELM327 would send for it: the echo of the line when echo is on, the answer lines, an empty
// line and the prompt ">". Line ends are CR, or CR LF with line feeds on. Everything lives in
// the interpreter and the buffers its owner hands it: no heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/elm_at_commands.h"
#include "device/core/vehicle_model.h"

namespace tarvex::device {

class ElmInterpreter {
 public:
  static constexpr char kDefaultBanner[] = "ELM327 v1.5";
  // The device description of AT@1.
  static constexpr char kDescription[] = "Tarvex virtual vehicle";
  // Characters of a command line that count; the rest of a longer line is ignored.
  static constexpr size_t kMaxLine = 255;
  // The length field of an ISO 15765 first frame has 12 bits.
  static constexpr size_t kMaxResponse = 0xFFF;
  // Room kept for "BUFFER FULL", the line ends and the prompt.
  static constexpr size_t kMinTextCapacity = 20;

  // The most answer text a line can produce with `dataCapacity` bytes of response room and one
  // ECU answering: the echo, multi-frame data with headers and spaces, and the prompt. Answers
  // of several ECUs that outgrow it end, as on an ELM327, in "BUFFER FULL" and the prompt.
  static constexpr size_t TextCapacityFor(size_t dataCapacity) {
    const size_t response = dataCapacity < kMaxResponse ? dataCapacity : kMaxResponse;
    return 2 * kMaxLine + 64 + (response / 7 + 2) * 34;
  }

  // `data` is room for one response (the pair mode + 0x40 and pid, then the model's bytes),
  // `dataCapacity` bytes, at least 2; `model` may be null (every request is then answered
  // "NO DATA").
  ElmInterpreter(VehicleModel* model, uint8_t* data, size_t dataCapacity)
      : model_(model), data_(data), dataCapacity_(dataCapacity) {}

  // Writes the answer text into `out` and returns its length. Text that does not fit is cut and
  // followed by "BUFFER FULL"; the prompt always ends it when `capacity` is at least
  // kMinTextCapacity.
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
  // The protocol of ATSP/ATTP (0: automatic) and whether the search after ATSP0 is still ahead.
  uint8_t protocol() const { return protocol_; }
  bool searching() const { return searching_; }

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
  // ATCAF0 shows every frame's protocol bytes, as headers do, without the CAN id.
  bool autoFormat_ = true;
  // ATSP/ATTP: the protocol asked for; with automatic search the vehicle's is found by the
  // first request that an ECU answers, and shown from then on.
  uint8_t protocol_ = kVehicleProtocol;
  bool automatic_ = false;
  bool searching_ = false;
  // ATCRA: only responses whose id matches `filterValue_` in the bits of `filterMask_`.
  bool filterOn_ = false;
  uint32_t filterValue_ = 0;
  uint32_t filterMask_ = 0;
};

}  // namespace tarvex::device
