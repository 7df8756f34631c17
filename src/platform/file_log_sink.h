// The log as a C stream, shared by the system backends.
#pragma once

#include <memory>
#include <string>

#include "platform/system.h"

namespace tarvex::platform {

// Opens `path` for appending in text mode, creating it when missing; null on failure. Each Write
// is one fwrite followed by a flush.
std::unique_ptr<LogSink> OpenFileLogForAppend(const std::string& path);

}  // namespace tarvex::platform
