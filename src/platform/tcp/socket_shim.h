// The few socket calls that the TCP transport, tarvex-sim and their tests need: BSD sockets on
// POSIX, Winsock on Windows. Everything is non-blocking and every wait has a bound; no OS
// header leaks out of this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex::platform::net {

#if defined(_WIN32)
using SocketHandle = uintptr_t;  // SOCKET
#else
using SocketHandle = int;
#endif

// Brings the socket library up (WSAStartup once per process on Windows; nothing elsewhere).
bool StartNetworking(uint32_t& error);

// An IPv4 or IPv6 address with a port, held opaque so that no socket header is needed here.
struct Endpoint {
  alignas(8) uint8_t storage[128] = {};
  uint32_t length = 0;
};

// Splits "HOST:PORT" ("[v6]:PORT" for IPv6). The port is 1 to 65535 in decimal, or 0 when
// allowZeroPort (a listener that takes any free port).
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port,
                   bool allowZeroPort = false);

// An address literal or "localhost" (taken as 127.0.0.1). Names are not looked up, so building
// an endpoint never waits on a resolver.
bool MakeEndpoint(const std::string& host, uint16_t port, Endpoint& out);

uint16_t EndpointPort(const Endpoint& endpoint);
std::string FormatEndpoint(const Endpoint& endpoint);  // "127.0.0.1:5555", "[::1]:5555"

// An owned socket, closed on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle handle) : handle_(handle), valid_(true) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Valid() const { return valid_; }
  SocketHandle Handle() const { return handle_; }
  void Close();

 private:
  SocketHandle handle_ = 0;
  bool valid_ = false;
};

// Closes a connection with a reset, as a peer that crashed or a broken route would end it.
void ResetConnection(Socket& socket);

// A wake-up that WaitSocket watches besides its socket, so another thread can end a wait early.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  bool Valid() const { return ready_; }
  uint32_t CreateError() const { return createError_; }
  void Wake();   // thread-safe
  void Drain();  // forgets every wake-up so far

 private:
  friend struct WakerAccess;
  SocketHandle readEnd_ = 0;
  SocketHandle writeEnd_ = 0;
  bool ready_ = false;
  uint32_t createError_ = 0;
};

enum class WaitStatus {
  kReady,    // the socket can be read (or written, or a listener has a connection)
  kTimeout,  // nothing within the wait
  kWoken,    // the waker fired
  kFailed,   // the wait itself failed, or the socket reports an error
};

// Waits at most timeoutMs until `socket` is ready for reading (forWrite false) or writing. A
// closed or reset connection counts as readable, so the next receive reports it.
WaitStatus WaitSocket(const Socket& socket, bool forWrite, Waker* waker, uint32_t timeoutMs,
                      uint32_t& error);

// Opens a TCP connection, waiting at most timeoutMs; the socket comes back non-blocking, with
// Nagle's delay off (every frame is small and answered at once).
bool ConnectStream(const Endpoint& endpoint, uint32_t timeoutMs, Socket& out, uint32_t& error);

// A non-blocking listener on `endpoint` (port 0 takes a free port; see LocalEndpoint).
bool ListenStream(const Endpoint& endpoint, int backlog, Socket& out, uint32_t& error);
bool LocalEndpoint(const Socket& socket, Endpoint& out);

// Takes one pending connection (non-blocking, Nagle off); kTimeout when none came within
// timeoutMs. `peer` may be null.
WaitStatus AcceptStream(const Socket& listener, uint32_t timeoutMs, Socket& out, Endpoint* peer,
                        uint32_t& error);

struct IoOutcome {
  enum Kind { kDone, kWouldBlock, kClosed, kFailed } kind = kFailed;
  size_t count = 0;    // kDone: bytes moved (at least 1)
  uint32_t error = 0;  // kFailed: the system error code
};

// One non-blocking send or receive. A send never raises SIGPIPE; a receive of end-of-stream
// is kClosed.
IoOutcome SendSome(const Socket& socket, const uint8_t* data, size_t length);
IoOutcome RecvSome(const Socket& socket, uint8_t* data, size_t capacity);

// Acknowledges what came in at once instead of after the delayed-ACK timer, where the system
// lets a receiver ask for it (Linux; it holds until the next receive, so call it after each).
// For a peer that sends byte by byte with Nagle's delay on, such as an emulator's serial port:
// without it every answer waits for the timer, some 40 ms.
void AcknowledgeAtOnce(const Socket& socket);

// Error codes in the system's own numbering, for "(error %lu)" texts.
uint32_t ConnectionResetError();
uint32_t TimedOutError();
uint32_t ProtocolError();
uint32_t NotFoundError();
// The system's own text for a code, lower-case first ("connection refused").
std::string ErrorText(uint32_t error);
// True for the codes that mean the peer or the connection is gone.
bool IsConnectionGone(uint32_t error);

// Milliseconds of a monotonic clock, for deadlines of the waits above.
uint64_t MonotonicMs();

}  // namespace tarvex::platform::net
