// What to try after a failure, in a line that follows the failure's own text.
#pragma once

#include <string>

namespace tarvex::scan {

// A hint for a failed PassThru function ("PassThruOpen", ...) of the library at `libraryPath`,
// chosen from the cause its last-error text names where the library is ours; "" when there is
// nothing useful to say.
std::string FailureHint(const std::string& function, const std::string& libraryPath,
                        const std::string& errorText = "");

// True for a last-error text that says nothing ("", "No error", "STATUS_NOERROR"), which some
// libraries, ours among them, leave after a failure that has no text of its own.
bool IsEmptyErrorText(const std::string& text);

}  // namespace tarvex::scan
