// The PassThruGetLastError text of a failing call that left none of its own: what was wrong with
// which argument, in at most 79 characters, in both modes.
#pragma once

#include <cstdint>
#include <string>

#include "interface/standard_results.h"

namespace tarvex::interface {

// `ownCode` is what the library's function returned, `result` what the caller gets (the same by
// default, the J2534-1 code in the standard mode); `name` is the exported function's name. Empty
// when `result` is a success.
std::string FailureText(J2534Function function, const char* name, uint32_t ownCode, uint32_t result,
                        const CallFacts& facts);

}  // namespace tarvex::interface
