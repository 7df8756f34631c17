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

// Returns call(), or TARVEX_DEVICE_FAILED after Library::ReportFault when it throws.
template <typename Call>
uint32_t GuardedCall(Library& library, const char* function, Call&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    library.ReportFault(function, "out of memory");
  } catch (const std::exception& e) {
    library.ReportFault(function, e.what());
  } catch (...) {
    library.ReportFault(function, "unknown exception");
  }
  return TARVEX_DEVICE_FAILED;
}

}  // namespace tarvex::interface
