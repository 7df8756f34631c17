/*
 * Turns the --relay value into a RelayDevice. Text that does not start with "serial:" goes to
 * SplitHostPort as HOST:PORT. Otherwise the rest is a path with an optional baud after its last
 * comma, and the baud must be in kBauds. Each failure sets `problem` to one line, quoting the
 * user's text through Quote.
 */
#include "relay_device.h"

#include "platform/tcp/socket_shim.h"

namespace tarvex::sim {
namespace {

// Matches the serial line's speed table entry for entry, so an accepted rate has a termios code
// when the port opens.
constexpr uint32_t kBauds[] = {1200,   2400,   4800,   9600,   19200,  38400,   57600,   115200,
                               230400, 460800, 500000, 576000, 921600, 1000000, 1500000, 2000000};
constexpr std::string_view kSerialPrefix = "serial:";
constexpr size_t kQuoteAtMost = 40;

// Quote("ab\n") gives 'ab?'; text longer than 40 characters keeps its first 40 and ends in ....
std::string Quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text.substr(0, kQuoteAtMost)) {
    // Control characters would garble the one line a user reads.
    quoted += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  }
  if (text.size() > kQuoteAtMost) quoted += "...";
  return quoted + "'";
}

// Decimal digits only, at most seven of them and no leading zero: no sign, no spaces, no
// overflow.
bool ParseBaud(std::string_view text, uint32_t& baud) {
  // The largest supported rate, 2000000, has seven digits; "0" and "09600" fail here.
  if (text.empty() || text.size() > 7 || text[0] == '0') return false;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // Well-formed numbers outside the table fail too, e.g. 9601.
  if (!IsSupportedBaud(value)) return false;
  baud = value;
  return true;
}

}  // namespace

bool IsSupportedBaud(uint32_t baud) {
  for (const uint32_t known : kBauds) {
    if (known == baud) return true;
  }
  return false;
}

bool ParseRelayDevice(std::string_view text, RelayDevice& out, std::string& problem) {
  // Text shorter than the prefix gives a shorter substring, which does not match, so it is read as
  // HOST:PORT.
  if (text.substr(0, kSerialPrefix.size()) != kSerialPrefix) {
    std::string host;
    uint16_t port = 0;
    if (!platform::net::SplitHostPort(std::string(text), host, port)) {
      problem =
          "--relay wants HOST:PORT or serial:PATH[,BAUD], e.g. 127.0.0.1:5555 or "
          "serial:/dev/ttyUSB0";
      return false;
    }
    // Resetting first leaves the other form's fields empty.
    out = RelayDevice{};
    out.host = std::move(host);
    out.port = port;
    return true;
  }
  std::string_view path = text.substr(kSerialPrefix.size());
  uint32_t baud = kDefaultBaud;
  // The last comma splits, so "serial:/dev/a,b,9600" keeps the path "/dev/a,b"; "serial:/dev/a,b"
  // fails, since "b" is read as the baud.
  const size_t comma = path.rfind(',');
  if (comma != std::string_view::npos) {
    const std::string_view baudText = path.substr(comma + 1);
    if (!ParseBaud(baudText, baud)) {
      problem = "--relay: " + Quote(baudText) +
                " is not a baud rate a serial port takes (9600, 19200, 38400, 57600, 115200, "
                "230400, 460800, 921600, ...)";
      return false;
    }
    path = path.substr(0, comma);
  }
  // "serial:,9600" leaves an empty path, and a NUL byte would cut the path short as a C string.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    problem = "--relay serial: wants the port's path, e.g. serial:/dev/ttyUSB0,115200";
    return false;
  }
  out = RelayDevice{};
  out.serialPath = std::string(path);
  out.baud = baud;
  return true;
}

}  // namespace tarvex::sim
