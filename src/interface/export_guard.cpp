#include "interface/export_guard.h"

namespace tarvex::interface {

void ReportFault(Library& library, const char* function, const char* what) noexcept {
  try {
    library.lastError.SetLastErrorText("Tarvex_Vehicle_Speed: %s failed (%s)", function, what);
    library.log.Trace("[fault] %s failed (%s)\n", function, what);
  } catch (...) {
    // Nothing more can be reported; the result code still tells the failure.
  }
}

}  // namespace tarvex::interface
