// Keeps exceptions inside the library: no exception may cross the C interface of the exported
// functions. An exported call that meets one answers 0x0C, the result table's code for a failure
// that is not the caller's (0x07, the J2534 general failure, means "receive buffer cleared"
// here), with a LastError text and a log line.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "interface/library.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

// Puts "<function> failed (<what>)" into LastError and writes a "[fault]" log line.
void ReportFault(Library& library, const char* function, const char* what) noexcept;

// Returns call(), or TARVEX_DEVICE_FAILED after ReportFault when it throws.
template <typename Call>
uint32_t GuardedCall(Library& library, const char* function, Call&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    ReportFault(library, function, "out of memory");
  } catch (const std::exception& e) {
    ReportFault(library, function, e.what());
  } catch (...) {
    ReportFault(library, function, "unknown exception");
  }
  return TARVEX_DEVICE_FAILED;
}

}  // namespace tarvex::interface
