// The trace log is a text file, yet some messages carry bytes from outside (device answers,
// handshake bytes, device paths). Such bytes are written as \xHH so that the file stays text and
// each message stays one line.
#pragma once

#include <cstddef>
#include <string>

namespace tarvex::config {

// True when `message` can go to the log as it is: printable ASCII (0x20 to 0x7E) only, apart
// from one line feed at its very end.
bool IsLogText(const char* message, size_t length);

// `message` with every other byte written as \xHH (upper-case hex digits); a line feed at its
// very end stays as it is, since it ends the message's line.
std::string ToLogText(const char* message, size_t length);

}  // namespace tarvex::config
