// The Windows registry of J2534 libraries: one key per library under
// HKLM\SOFTWARE\PassThruSupport.04.04 with "Name", "Vendor" and "FunctionLibrary", in the
// registry view of the programs it is for (64-bit Windows keeps the 32-bit view under
// WOW6432Node). Both views are read; each entry says which it came from.
#pragma once

#include "passthru_registry.h"

namespace tarvex::scan {

#if defined(_WIN32)
RegistryListing ListWindowsRegistry();
#endif

}  // namespace tarvex::scan
