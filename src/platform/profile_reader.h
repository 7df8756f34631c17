// A reader of Windows private-profile (INI) text that follows GetPrivateProfileStringA, for
// platforms that lack it. The rules are listed in docs/configuration.md.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvex::platform {

// Looks `key` up in `section` of the INI text and copies its value, cut to capacity - 1
// characters, with a NUL into `value`. Returns the number of characters copied; 0 when the
// section or key is missing or the value is empty. REQUIRES: capacity >= 1.
size_t ReadProfileValue(std::string_view iniText, std::string_view section, std::string_view key,
                        char* value, size_t capacity);

}  // namespace tarvex::platform
