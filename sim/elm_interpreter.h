// The device's command interpreter: an ELM327-style text protocol over a vehicle model.
//
// One call answers one command line (received without its carriage return) with the text an
// ELM327 would send for it: the echo of the line when echo is on, the answer lines, an empty
// line and the prompt ">". Line ends are CR, or CR LF with line feeds on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/vehicle_model.h"

namespace tarvex::sim {

class ElmInterpreter {
 public:
  static constexpr char kDefaultBanner[] = "ELM327 v1.5";
  // The CAN id of the engine ECU that answers, shown with headers on.
  static constexpr uint16_t kResponderId = 0x7E8;

  explicit ElmInterpreter(std::shared_ptr<VehicleModel> model);

  std::string Execute(const std::string& line, uint32_t nowMs);

  void SetModel(std::shared_ptr<VehicleModel> model) { model_ = std::move(model); }
  // The identification text of ATZ, ATWS and ATI.
  void SetBanner(std::string banner) { banner_ = std::move(banner); }
  // Answers `text` (for example "NO DATA" or "CAN ERROR") to this mode and PID instead of the
  // model's data; an empty text removes the override.
  void SetPidError(uint8_t mode, uint8_t pid, const std::string& text);

  // The switches of ATE, ATL, ATS and ATH.
  bool echo() const { return echo_; }
  bool lineFeeds() const { return lineFeeds_; }
  bool spaces() const { return spaces_; }
  bool headers() const { return headers_; }

 private:
  void RestoreDefaults();
  std::string Answer(const std::string& command, uint32_t nowMs);
  std::string AnswerAt(const std::string& command);
  std::string AnswerRequest(const std::vector<uint8_t>& request, uint32_t nowMs);
  std::string FormatResponse(const std::vector<uint8_t>& bytes) const;
  std::string HexBytes(const uint8_t* bytes, size_t count) const;
  const char* LineEnd() const { return lineFeeds_ ? "\r\n" : "\r"; }

  std::shared_ptr<VehicleModel> model_;
  std::string banner_ = kDefaultBanner;
  std::map<std::pair<uint8_t, uint8_t>, std::string> pidErrors_;
  std::string lastCommand_;
  bool echo_ = true;
  bool lineFeeds_ = false;
  bool spaces_ = true;
  bool headers_ = false;
};

}  // namespace tarvex::sim
