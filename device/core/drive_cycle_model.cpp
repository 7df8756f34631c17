#include "device/core/drive_cycle_model.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tarvex::device {
namespace {

// Overall ratios (gearbox times final drive) over a 1.95 m tyre, in engine rpm per km/h.
constexpr double kRpmPerKmh[DriveCycleModel::kGears + 1] = {0, 123.1, 71.8, 47.9, 34.2, 27.4, 22.2};
// Lowest speed of gears 2 to 6.
constexpr double kShiftKmh[DriveCycleModel::kGears - 1] = {20, 35, 55, 75, 95};

constexpr double kWarmCoolantC = 90;
constexpr double kWarmOilC = 95;
constexpr double kCoolantTauS = 240;
constexpr double kOilTauS = 480;
constexpr double kBarometricKpa = 101;
constexpr double kReferenceTorqueNm = 320;
constexpr double kFrictionTorquePct = 8;
constexpr double kOdometerStartKm = 48213;

uint8_t Byte(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

double Percent255(double percent) {
  return percent * 255.0 / 100.0;
}

double WarmUp(double start, double target, double seconds, double tau) {
  return target - (target - start) * std::exp(-seconds / tau);
}

}  // namespace

// Bytes beyond the room the caller gave are dropped; `length` counts only those written.
class DriveCycleModel::Writer {
 public:
  Writer(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}

  void Put(uint8_t byte) {
    if (length_ < capacity_) data_[length_++] = byte;
  }
  void Set(std::initializer_list<uint8_t> bytes) {
    length_ = 0;
    for (const uint8_t byte : bytes) Put(byte);
  }
  void Clear() { length_ = 0; }
  void Word(double value) {
    const long word = std::clamp(std::lround(value), 0L, 65535L);
    Put(static_cast<uint8_t>(word >> 8));
    Put(static_cast<uint8_t>(word & 0xFF));
  }
  size_t length() const { return length_; }

 private:
  uint8_t* data_;
  size_t capacity_;
  size_t length_ = 0;
};

DriveCycleModel::DriveCycleModel(const DriveCycleParams& cycle, uint32_t startMs)
    : cycle_(cycle), startMs_(startMs) {
  SetVin(kDefaultVin, kVinLength);
}

void DriveCycleModel::Hold(Quantity quantity, double value) {
  const auto index = static_cast<size_t>(quantity);
  if (index >= kQuantityCount) return;
  held_[index] = true;
  heldValue_[index] = value;
}

void DriveCycleModel::SetVin(const char* vin, size_t length) {
  for (size_t i = 0; i < kVinLength; ++i) vin_[i] = vin != nullptr && i < length ? vin[i] : ' ';
}

int DriveCycleModel::GearFor(double speedKmh) {
  if (speedKmh < 0.5) return 0;
  int gear = 1;
  for (const double threshold : kShiftKmh) {
    if (speedKmh >= threshold) ++gear;
  }
  return gear;
}

double DriveCycleModel::RpmPerKmh(int gear) {
  return gear >= 0 && gear <= kGears ? kRpmPerKmh[gear] : 0;
}

double DriveCycleModel::CycleSeconds() const {
  const DriveCycleParams& c = cycle_;
  return c.idleS + c.cruiseKmh / c.accelKmhPerS + c.cruiseS + c.cruiseKmh / c.brakeKmhPerS;
}

VehicleState DriveCycleModel::CycleState(double seconds) const {
  const DriveCycleParams& c = cycle_;
  VehicleState s;
  s.seconds = seconds;
  const double accelS = c.cruiseKmh / c.accelKmhPerS;
  const double brakeS = c.cruiseKmh / c.brakeKmhPerS;
  // km/h times seconds to km.
  const double accelKm = c.cruiseKmh * accelS / 2 / 3600;
  const double cruiseKm = c.cruiseKmh * c.cruiseS / 3600;
  const double brakeKm = c.cruiseKmh * brakeS / 2 / 3600;
  const double cycleS = CycleSeconds();
  const double cycles = std::floor(seconds / cycleS);
  double t = seconds - cycles * cycleS;
  s.distanceKm = cycles * (accelKm + cruiseKm + brakeKm);

  if (t < c.idleS) {
    s.phase = DrivePhase::kIdle;
  } else if ((t -= c.idleS) < accelS) {
    s.phase = DrivePhase::kAccelerate;
    s.speedKmh = c.accelKmhPerS * t;
    s.distanceKm += s.speedKmh * t / 2 / 3600;
  } else if ((t -= accelS) < c.cruiseS) {
    s.phase = DrivePhase::kCruise;
    s.speedKmh = c.cruiseKmh;
    s.distanceKm += accelKm + c.cruiseKmh * t / 3600;
  } else {
    t -= c.cruiseS;
    s.phase = DrivePhase::kBrake;
    s.speedKmh = std::max(0.0, c.cruiseKmh - c.brakeKmhPerS * t);
    s.distanceKm += accelKm + cruiseKm + (c.cruiseKmh + s.speedKmh) * t / 2 / 3600;
  }

  s.gear = GearFor(s.speedKmh);
  s.rpm = std::max(c.idleRpm, s.speedKmh * RpmPerKmh(s.gear));

  // What the driver's foot and the engine do in each phase; braking cuts the fuel.
  switch (s.phase) {
    case DrivePhase::kIdle:
      s.throttlePct = 3;
      s.loadPct = 22;
      s.timingAdvanceDeg = 10;
      break;
    case DrivePhase::kAccelerate:
      s.throttlePct = 38 - 3 * s.gear;
      s.loadPct = 72 - 3 * s.gear;
      s.timingAdvanceDeg = 16 + s.gear;
      break;
    case DrivePhase::kCruise:
      s.throttlePct = 9 + c.cruiseKmh / 10;
      s.loadPct = 24 + c.cruiseKmh / 8;
      s.timingAdvanceDeg = 30;
      break;
    case DrivePhase::kBrake:
      s.throttlePct = 0;
      s.loadPct = s.gear == 0 ? 22 : 6;
      s.timingAdvanceDeg = 24;
      break;
  }
  s.throttlePct = std::clamp(s.throttlePct, 0.0, 100.0);
  s.loadPct = std::clamp(s.loadPct, 0.0, 100.0);

  s.ambientC = c.ambientC;
  s.coolantC = WarmUp(c.coolantStartC, kWarmCoolantC, seconds, kCoolantTauS);
  s.oilC = WarmUp(c.coolantStartC, kWarmOilC, seconds, kOilTauS);
  // Heat soak from the engine bay, less the cooling of the air stream.
  s.intakeC = c.ambientC + 0.12 * (s.coolantC - c.ambientC) - 3 * s.speedKmh / 100;
  s.intakeC = std::max(s.intakeC, c.ambientC);
  s.mapKpa = 25 + 0.75 * s.loadPct;
  // Four-stroke air flow: half the displacement per revolution, at the manifold's density.
  s.mafGs = c.displacementL * s.rpm / 120 * 1.2 * (s.mapKpa / kBarometricKpa) * 0.85;
  s.fuelPct = std::clamp(c.fuelStartPct - c.fuelUsePctPerHour * seconds / 3600, 0.0, 100.0);
  s.moduleV = 14.4 - 0.4 * s.loadPct / 100;
  s.runTimeS = std::min(seconds, 65535.0);
  s.catalystC = WarmUp(c.ambientC, 380 + 3 * s.loadPct, seconds, 120);
  return s;
}

VehicleState DriveCycleModel::StateAt(uint32_t nowMs) const {
  VehicleState s = CycleState(static_cast<uint32_t>(nowMs - startMs_) / 1000.0);
  auto held = [this](Quantity q, double& value) {
    const auto index = static_cast<size_t>(q);
    if (held_[index]) value = heldValue_[index];
  };
  // A speed held fixed keeps the engine consistent with it, unless the engine speed is held too.
  if (held_[static_cast<size_t>(Quantity::kSpeedKmh)]) {
    held(Quantity::kSpeedKmh, s.speedKmh);
    s.gear = GearFor(s.speedKmh);
    s.rpm = std::max(cycle_.idleRpm, s.speedKmh * RpmPerKmh(s.gear));
  }
  held(Quantity::kEngineRpm, s.rpm);
  held(Quantity::kThrottlePct, s.throttlePct);
  held(Quantity::kLoadPct, s.loadPct);
  held(Quantity::kCoolantC, s.coolantC);
  held(Quantity::kIntakeC, s.intakeC);
  held(Quantity::kAmbientC, s.ambientC);
  held(Quantity::kOilC, s.oilC);
  held(Quantity::kMafGs, s.mafGs);
  held(Quantity::kMapKpa, s.mapKpa);
  held(Quantity::kFuelPct, s.fuelPct);
  held(Quantity::kModuleV, s.moduleV);
  held(Quantity::kRunTimeS, s.runTimeS);
  return s;
}

bool DriveCycleModel::EncodeMode1(uint8_t pid, const VehicleState& s, Writer& out) const {
  const bool warm = s.coolantC >= 40;
  switch (pid) {
    case 0x01:  // monitor status since codes cleared: MIL off, no codes, spark ignition
      out.Set({0x00, 0x07, 0x65, 0x00});
      return true;
    case 0x03:  // fuel system: open loop while cold or in fuel cut, else closed loop
      out.Set({static_cast<uint8_t>(!warm                           ? 0x01
                                    : s.phase == DrivePhase::kBrake ? 0x04
                                                                    : 0x02),
               0x00});
      return true;
    case 0x04:
      out.Set({Byte(Percent255(s.loadPct))});
      return true;
    case 0x05:
      out.Set({Byte(s.coolantC + 40)});
      return true;
    case 0x06:  // short-term fuel trim, bank 1: (A - 128) * 100 / 128 %
      out.Set({Byte(128 + (s.phase == DrivePhase::kAccelerate ? 4 : -1))});
      return true;
    case 0x07:  // long-term fuel trim, bank 1
      out.Set({0x82});
      return true;
    case 0x0B:
      out.Set({Byte(s.mapKpa)});
      return true;
    case 0x0C:
      out.Clear();
      out.Word(s.rpm * 4);
      return true;
    case 0x0D:
      out.Set({Byte(s.speedKmh)});
      return true;
    case 0x0E:  // timing advance: A / 2 - 64 degrees
      out.Set({Byte((s.timingAdvanceDeg + 64) * 2)});
      return true;
    case 0x0F:
      out.Set({Byte(s.intakeC + 40)});
      return true;
    case 0x10:
      out.Clear();
      out.Word(s.mafGs * 100);
      return true;
    case 0x11:
      out.Set({Byte(Percent255(s.throttlePct))});
      return true;
    case 0x13:  // oxygen sensors present: bank 1, sensors 1 and 2
      out.Set({0x03});
      return true;
    case 0x15:  // oxygen sensor 2: A / 200 V, trim not used
      out.Set({Byte(0.70 * 200), 0xFF});
      return true;
    case 0x1C:  // OBD-II as defined by the CARB
      out.Set({0x01});
      return true;
    case 0x1F:
      out.Clear();
      out.Word(s.runTimeS);
      return true;
    case 0x21:  // distance with the MIL on
    case 0x4D:  // time run with the MIL on
      out.Set({0x00, 0x00});
      return true;
    case 0x24:  // sensor 1: equivalence ratio 1.0, 0.45 V
      out.Set({0x80, 0x00, 0x0E, 0x66});
      return true;
    case 0x34:  // sensor 1: equivalence ratio 1.0, 0 mA
      out.Set({0x80, 0x00, 0x80, 0x00});
      return true;
    case 0x2E:  // commanded evaporative purge
      out.Set({Byte(Percent255(warm ? 10 : 0))});
      return true;
    case 0x2F:
      out.Set({Byte(Percent255(s.fuelPct))});
      return true;
    case 0x30:  // warm-ups since codes cleared
      out.Set({0x0C});
      return true;
    case 0x31:  // distance since codes cleared, km
      out.Clear();
      out.Word(1234 + s.distanceKm);
      return true;
    case 0x33:
      out.Set({Byte(kBarometricKpa)});
      return true;
    case 0x3C:  // catalyst temperature bank 1: (256A + B) / 10 - 40 degC
    case 0x3E:
      out.Clear();
      out.Word(((pid == 0x3C ? s.catalystC : s.catalystC * 0.85) + 40) * 10);
      return true;
    case 0x41:  // monitor status this drive cycle
      out.Set({0x00, 0x07, 0xE5, 0x00});
      return true;
    case 0x42:
      out.Clear();
      out.Word(s.moduleV * 1000);
      return true;
    case 0x43:  // absolute load: (256A + B) * 100 / 255 %
      out.Clear();
      out.Word(Percent255(s.loadPct * s.mapKpa / kBarometricKpa));
      return true;
    case 0x44:  // commanded equivalence ratio 1.0 (rich while cold)
      out.Clear();
      out.Word((warm ? 1.0 : 0.95) * 32768);
      return true;
    case 0x45:  // relative throttle
      out.Set({Byte(Percent255(s.throttlePct))});
      return true;
    case 0x46:
      out.Set({Byte(s.ambientC + 40)});
      return true;
    case 0x47:  // absolute throttle B: a second track with an offset
      out.Set({Byte(Percent255(std::min(100.0, 12 + s.throttlePct)))});
      return true;
    case 0x4C:  // commanded throttle actuator
      out.Set({Byte(Percent255(s.throttlePct))});
      return true;
    case 0x4E:  // minutes since codes cleared
      out.Clear();
      out.Word(600 + s.seconds / 60);
      return true;
    case 0x51:  // fuel type: gasoline
      out.Set({0x01});
      return true;
    case 0x53:  // absolute evaporative system vapour pressure: (256A + B) / 200 kPa
      out.Clear();
      out.Word(kBarometricKpa * 200);
      return true;
    case 0x54: {  // evaporative system vapour pressure, signed Pa: -120 Pa
      const uint16_t pa = static_cast<uint16_t>(-120);
      out.Set({static_cast<uint8_t>(pa >> 8), static_cast<uint8_t>(pa & 0xFF)});
      return true;
    }
    case 0x55:  // secondary oxygen sensor trims, banks 1 and 3
    case 0x56:
      out.Set({0x80, 0x80});
      return true;
    case 0x5C:
      out.Set({Byte(s.oilC + 40)});
      return true;
    case 0x62:  // actual engine torque: A - 125 % of the reference torque
      out.Set({Byte(125 + (s.phase == DrivePhase::kBrake ? -kFrictionTorquePct : s.loadPct))});
      return true;
    case 0x63:  // engine reference torque, Nm
      out.Clear();
      out.Word(kReferenceTorqueNm);
      return true;
    case 0x69: {  // EGR: commanded and actual duty, error (A - 128) * 100 / 128 %; B to D used
      const double egrPct = warm && s.phase == DrivePhase::kCruise ? 12 : 0;
      out.Set({0x07, Byte(Percent255(egrPct)), Byte(Percent255(egrPct * 0.97)),
               Byte(egrPct > 0 ? 125 : 128), 0x00, 0x00, 0x00});
      return true;
    }
    case 0x87: {  // intake manifold pressure: sensor A only, 1/32 kPa
      out.Set({0x01});
      out.Word(s.mapKpa * 32);
      out.Word(0);
      return true;
    }
    case 0x8E:  // engine friction torque: A - 125 %
      out.Set({Byte(125 + kFrictionTorquePct)});
      return true;
    case 0x9D: {  // fuel rate of engine and vehicle, 0.02 g/s; the fuel cut reads zero
      const double fuelGs = s.phase == DrivePhase::kBrake && s.gear != 0 ? 0 : s.mafGs / 14.7;
      out.Clear();
      out.Word(fuelGs * 50);
      out.Word(fuelGs * 50);
      return true;
    }
    case 0x9E: {  // exhaust flow: air and fuel in, 0.2 kg/h
      out.Clear();
      out.Word(s.mafGs * (1 + 1 / 14.7) * 3.6 * 5);
      return true;
    }
    case 0xA6: {  // odometer, 0.1 km
      const long hm =
          std::clamp(std::lround((kOdometerStartKm + s.distanceKm) * 10), 0L, 0x7FFFFFFFL);
      out.Set({static_cast<uint8_t>(hm >> 24), static_cast<uint8_t>(hm >> 16),
               static_cast<uint8_t>(hm >> 8), static_cast<uint8_t>(hm)});
      return true;
    }
    default:
      return false;
  }
}

double DriveCycleModel::Value(const VehicleState& s, Quantity quantity) {
  switch (quantity) {
    case Quantity::kSpeedKmh:
      return s.speedKmh;
    case Quantity::kEngineRpm:
      return s.rpm;
    case Quantity::kThrottlePct:
      return s.throttlePct;
    case Quantity::kLoadPct:
      return s.loadPct;
    case Quantity::kCoolantC:
      return s.coolantC;
    case Quantity::kIntakeC:
      return s.intakeC;
    case Quantity::kAmbientC:
      return s.ambientC;
    case Quantity::kOilC:
      return s.oilC;
    case Quantity::kMafGs:
      return s.mafGs;
    case Quantity::kMapKpa:
      return s.mapKpa;
    case Quantity::kFuelPct:
      return s.fuelPct;
    case Quantity::kModuleV:
      return s.moduleV;
    case Quantity::kRunTimeS:
      return s.runTimeS;
  }
  return 0;
}

bool DriveCycleModel::EncodeValue(uint8_t pid, const VehicleState& state, uint8_t* data,
                                  size_t capacity, size_t& length) const {
  Writer out(data, capacity);
  const bool answered = EncodeMode1(pid, state, out);
  length = out.length();
  return answered;
}

bool DriveCycleModel::Overridden(uint8_t mode, uint8_t pid) const {
  const uint8_t* raw = nullptr;
  size_t rawLength = 0;
  return overrides_ != nullptr && overrides_->Find(mode, pid, raw, rawLength);
}

bool DriveCycleModel::Supported(uint8_t mode, uint8_t pid) const {
  const uint8_t* raw = nullptr;
  size_t rawLength = 0;
  if (overrides_ != nullptr && overrides_->Find(mode, pid, raw, rawLength)) return rawLength > 0;
  if (mode != 1) return false;
  for (const uint8_t known : kMode1Pids) {
    if (known == pid) return true;
  }
  return false;
}

bool DriveCycleModel::Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, uint8_t* data,
                             size_t capacity, size_t& length) {
  Writer out(data, capacity);
  length = 0;
  const uint8_t* raw = nullptr;
  size_t rawLength = 0;
  if (overrides_ != nullptr && overrides_->Find(mode, pid, raw, rawLength)) {
    for (size_t i = 0; i < rawLength; ++i) out.Put(raw[i]);
    length = out.length();
    return rawLength > 0;
  }
  bool answered = false;
  if (mode == 1 && pid % 0x20 == 0) {
    // PID-support bitmap: the PIDs answered in the next 32, and whether another bitmap follows.
    uint32_t bits = 0;
    for (int i = 1; i <= 32; ++i) {
      const int next = pid + i;
      if (next > 0xFF) break;
      bool more = false;
      if (i == 32) {
        for (int later = next; later <= 0xFF && !more; ++later) {
          more = Supported(1, static_cast<uint8_t>(later));
        }
      }
      if (more || (i < 32 && Supported(1, static_cast<uint8_t>(next)))) {
        bits |= 1u << (32 - i);
      }
    }
    if (pid != 0 && bits == 0) return false;
    out.Set({static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
             static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)});
    answered = true;
  } else if (mode == 1) {
    answered = EncodeMode1(pid, StateAt(nowMs), out);
  } else if (mode == 9 && pid == 0x00) {
    out.Set({0x54, 0x40, 0x00, 0x00});  // PIDs 02 (VIN), 04 (CALID), 06 (CVN), 0A (ECU name)
    answered = true;
  } else if (mode == 9 && pid == 0x02) {
    out.Put(0x01);
    for (const char c : vin_) out.Put(static_cast<uint8_t>(c));
    answered = true;
  } else if (mode == 9 && pid == 0x04) {
    out.Put(0x01);
    for (const char c : kCalibrationId) {
      if (c != '\0') out.Put(static_cast<uint8_t>(c));
    }
    answered = true;
  } else if (mode == 9 && pid == 0x06) {
    out.Set({0x01, static_cast<uint8_t>(kCalibrationCvn >> 24),
             static_cast<uint8_t>(kCalibrationCvn >> 16),
             static_cast<uint8_t>(kCalibrationCvn >> 8), static_cast<uint8_t>(kCalibrationCvn)});
    answered = true;
  } else if (mode == 9 && pid == 0x0A) {
    out.Put(0x01);
    // Twenty characters: the acronym, a dash, the name, zero padded.
    for (size_t i = 0; i < 20; ++i) {
      out.Put(i + 1 < sizeof kEcuName ? static_cast<uint8_t>(kEcuName[i]) : 0);
    }
    answered = true;
  }
  length = out.length();
  return answered;
}

}  // namespace tarvex::device
