/*
 * Portable TCP helpers over Winsock and POSIX sockets: numeric endpoint parsing and formatting,
 * connect, listen and accept, single send and receive calls, and a Waker. Every socket made here
 * is non-blocking, and WaitHandles is the one place that blocks: it uses select or poll with a
 * monotonic deadline, so each wait keeps its bound, and a Wake from another thread can end it
 * early. Failures come back as the platform's own error codes. ConnectStream, ListenStream and the
 * Waker constructor start Winsock themselves.
 */
#include "platform/tcp/socket_shim.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tarvex::platform::net {
namespace {

#if defined(_WIN32)
constexpr SocketHandle kBad = INVALID_SOCKET;
uint32_t LastError() {
  return static_cast<uint32_t>(WSAGetLastError());
}
bool WouldBlock(uint32_t error) {
  return error == WSAEWOULDBLOCK;
}
bool InProgress(uint32_t error) {
  // A non-blocking Winsock connect usually reports WSAEWOULDBLOCK rather than an in-progress code,
  // so both count.
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
void CloseHandle(SocketHandle handle) {
  closesocket(handle);
}
bool SetNonBlocking(SocketHandle handle) {
  u_long on = 1;
  return ioctlsocket(handle, FIONBIO, &on) == 0;
}
#else
constexpr SocketHandle kBad = -1;
uint32_t LastError() {
  return static_cast<uint32_t>(errno);
}
bool WouldBlock(uint32_t error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}
bool InProgress(uint32_t error) {
  return error == EINPROGRESS;
}
void CloseHandle(SocketHandle handle) {
  ::close(handle);
}
// Adds O_NONBLOCK and keeps the other status flags, then sets close-on-exec so an exec'd program
// does not inherit the descriptor; a failed step returns false with errno set.
bool SetNonBlocking(SocketHandle handle) {
  const int flags = fcntl(handle, F_GETFL, 0);
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  return fcntl(handle, F_SETFD, FD_CLOEXEC) == 0;
}
#endif

// The storage holds a sockaddr_in or sockaddr_in6 from MakeEndpoint, getsockname or accept; both
// begin with the family field read through sockaddr.
const sockaddr* Address(const Endpoint& endpoint) {
  return reinterpret_cast<const sockaddr*>(endpoint.storage);
}

int Family(const Endpoint& endpoint) {
  return Address(endpoint)->sa_family;
}

// Turns off Nagle's algorithm so small messages leave at once; a failure is ignored.
void NoDelay(SocketHandle handle) {
  int on = 1;
  setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// A fresh non-blocking stream socket of the endpoint's family.
bool NewStreamSocket(const Endpoint& endpoint, Socket& out, uint32_t& error) {
  const SocketHandle handle = ::socket(Family(endpoint), SOCK_STREAM, IPPROTO_TCP);
  if (handle == kBad) {
    error = LastError();
    return false;
  }
  // From here a Socket owns the handle, and out is assigned only after every step succeeds, so a
  // failure leaves out unchanged.
  Socket owned(handle);
  if (!SetNonBlocking(handle)) {
    error = LastError();
    return false;
  }
  out = std::move(owned);
  return true;
}

// Milliseconds left until the deadline, or 0 once it has passed: a deadline of 5000 at time 5200
// gives 0, and poll then returns at once.
uint32_t Remaining(uint64_t deadline) {
  const uint64_t now = MonotonicMs();
  return now >= deadline ? 0u : static_cast<uint32_t>(deadline - now);
}

// Waits for `handle` (and the optional wake socket) with one system call; EINTR restarts the
// wait with what is left of it.
WaitStatus WaitHandles(SocketHandle handle, bool forWrite, SocketHandle wake, bool hasWake,
                       uint32_t timeoutMs, uint32_t& error) {
  // The deadline is fixed once, so a restart after EINTR waits only for what is left, not the full
  // timeoutMs again.
  const uint64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
#if defined(_WIN32)
    // select rather than WSAPoll: WSAPoll misses failed connects on older Windows.
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    if (forWrite) {
      FD_SET(handle, &writeSet);
    } else {
      FD_SET(handle, &readSet);
    }
    FD_SET(handle, &errorSet);
    // Winsock's select ignores its first argument, so the wake socket just joins the read set.
    if (hasWake) FD_SET(wake, &readSet);
    const uint32_t left = Remaining(deadline);
    timeval tv{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    const int n = ::select(0, &readSet, &writeSet, &errorSet, &tv);
    if (n == SOCKET_ERROR) {
      error = LastError();
      return WaitStatus::kFailed;
    }
    if (n == 0) return WaitStatus::kTimeout;
    if (hasWake && FD_ISSET(wake, &readSet)) return WaitStatus::kWoken;
    // A failed connect appears in the error set; SO_ERROR names the cause, and a reset is the
    // fallback when it reads 0.
    if (FD_ISSET(handle, &errorSet)) {
      int soError = 0;
      int size = sizeof soError;
      getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &size);
      error = soError != 0 ? static_cast<uint32_t>(soError) : ConnectionResetError();
      return WaitStatus::kFailed;
    }
    return WaitStatus::kReady;
#else
    pollfd fds[2] = {};
    fds[0].fd = handle;
    fds[0].events = forWrite ? POLLOUT : POLLIN;
    fds[1].fd = wake;
    fds[1].events = POLLIN;
    // With no wake handle only the first entry is passed, so fds[1] holding kBad is never looked
    // at.
    const int n = ::poll(fds, hasWake ? 2 : 1, static_cast<int>(Remaining(deadline)));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return WaitStatus::kFailed;
    }
    if (n == 0) return WaitStatus::kTimeout;
    // A pending wake-up wins over readiness of the socket and is left unread for Drain to consume.
    if (hasWake && (fds[1].revents & POLLIN) != 0) return WaitStatus::kWoken;
    // POLLNVAL means the descriptor is not open; it is reported as EBADF, which IsConnectionGone
    // counts as gone.
    if ((fds[0].revents & POLLNVAL) != 0) {
      error = EBADF;
      return WaitStatus::kFailed;
    }
    // Errors and hang-ups of a reader show up in the next receive, which names them.
    if (!forWrite) return WaitStatus::kReady;
    // For writing, an error or hang-up means the connection failed, for example a refused connect.
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
      int soError = 0;
      socklen_t size = sizeof soError;
      getsockopt(handle, SOL_SOCKET, SO_ERROR, &soError, &size);
      error = soError != 0 ? static_cast<uint32_t>(soError) : ConnectionResetError();
      return WaitStatus::kFailed;
    }
    return WaitStatus::kReady;
#endif
  }
}

}  // namespace

// Gives WaitSocket a Waker's read end to wait on beside the socket.
struct WakerAccess {
  static SocketHandle ReadEnd(const Waker& waker) { return waker.readEnd_; }
};

// Milliseconds of steady_clock, which never goes back, so deadlines built from it hold across
// wall-clock changes; only differences between values mean anything.
uint64_t MonotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool StartNetworking(uint32_t& error) {
#if defined(_WIN32)
  // Started once and never cleaned up: a late call from any thread must still find Winsock.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) {
    error = static_cast<uint32_t>(started);
    return false;
  }
#else
  (void)error;
#endif
  return true;
}

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port, bool allowZeroPort) {
  size_t colon = 0;
  std::string hostPart;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    hostPart = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    hostPart = text.substr(0, colon);
    if (hostPart.find(':') != std::string::npos) return false;  // bare IPv6 needs brackets
  }
  const std::string portText = text.substr(colon + 1);
  // Five digits at most keep value below 100000, so it cannot overflow before the 65535 check;
  // leading zeros pass, as "h:00080" gives 80.
  if (hostPart.empty() || portText.empty() || portText.size() > 5) return false;
  uint32_t value = 0;
  for (const char c : portText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535 || (value == 0 && !allowZeroPort)) return false;
  host = hostPart;
  port = static_cast<uint16_t>(value);
  return true;
}

bool MakeEndpoint(const std::string& host, uint16_t port, Endpoint& out) {
  const std::string literal = host == "localhost" ? "127.0.0.1" : host;
  Endpoint endpoint;
  sockaddr_in v4{};
  if (inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(endpoint.storage, &v4, sizeof v4);
    endpoint.length = sizeof v4;
    out = endpoint;
    return true;
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(endpoint.storage, &v6, sizeof v6);
    endpoint.length = sizeof v6;
    out = endpoint;
    return true;
  }
  return false;
}

// An unfilled endpoint gives port 0, and any family other than IPv4 is read as IPv6.
uint16_t EndpointPort(const Endpoint& endpoint) {
  if (endpoint.length == 0) return 0;
  if (Family(endpoint) == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(endpoint.storage)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(endpoint.storage)->sin6_port);
}

// Gives "a.b.c.d:port", "[v6]:port", or "?" for an empty endpoint; 64 bytes exceed the longest
// IPv6 text inet_ntop writes.
std::string FormatEndpoint(const Endpoint& endpoint) {
  if (endpoint.length == 0) return "?";
  // Formatted into a buffer: GCC 12 warns falsely (-Wrestrict) about "[" + std::string&&.
  char address[64] = {};
  char text[sizeof address + 16] = {};  // brackets, colon, port
  const unsigned port = EndpointPort(endpoint);
  if (Family(endpoint) == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(endpoint.storage);
    inet_ntop(AF_INET, &v4->sin_addr, address, sizeof address);
    std::snprintf(text, sizeof text, "%s:%u", address, port);
  } else {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(endpoint.storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, address, sizeof address);
    std::snprintf(text, sizeof text, "[%s]:%u", address, port);
  }
  return text;
}

// Only one Socket holds a valid handle at a time; the moved-from one is marked invalid, so its
// Close does nothing.
Socket::Socket(Socket&& other) noexcept : handle_(other.handle_), valid_(other.valid_) {
  other.valid_ = false;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    valid_ = other.valid_;
    other.valid_ = false;
  }
  return *this;
}

// Clearing valid_ makes a second Close do nothing.
void Socket::Close() {
  if (valid_) CloseHandle(handle_);
  valid_ = false;
}

// Drops the connection at once and discards unsent data; an invalid socket is left alone.
void ResetConnection(Socket& socket) {
  if (!socket.Valid()) return;
  // A zero linger time makes the close send a reset instead of an orderly end.
  linger abort{};
  abort.l_onoff = 1;
  abort.l_linger = 0;
  setsockopt(socket.Handle(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
             sizeof abort);
  socket.Close();
}

// ready_ becomes true only after every step succeeds; otherwise createError_ holds the failing
// code, and Wake and Drain do nothing.
Waker::Waker() {
#if defined(_WIN32)
  // No pipes in select on Windows: a UDP socket connected to itself carries the wake-ups.
  uint32_t error = 0;
  if (!StartNetworking(error)) {
    createError_ = error;
    return;
  }
  const SocketHandle handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == kBad) {
    createError_ = LastError();
    return;
  }
  // Binding loopback with port 0 lets the system pick a port, and getsockname reads it back.
  // Connecting to that address makes each send arrive in the socket's own receive queue, and the
  // one handle is both ends.
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof self;
  if (::bind(handle, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
      ::connect(handle, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      !SetNonBlocking(handle)) {
    createError_ = LastError();
    closesocket(handle);
    return;
  }
  readEnd_ = writeEnd_ = handle;
#else
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) {
    createError_ = LastError();
    return;
  }
  // Both ends are non-blocking, so Wake never stalls on a full pipe and Drain stops when the pipe
  // is empty.
  if (!SetNonBlocking(ends[0]) || !SetNonBlocking(ends[1])) {
    createError_ = LastError();
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
#endif
  ready_ = true;
}

Waker::~Waker() {
  if (!ready_) return;
  CloseHandle(readEnd_);
  if (writeEnd_ != readEnd_) CloseHandle(writeEnd_);
}

void Waker::Wake() {
  if (!ready_) return;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing more is needed.
#if defined(_WIN32)
  ::send(writeEnd_, &byte, 1, 0);
#else
  [[maybe_unused]] const ssize_t written = ::write(writeEnd_, &byte, 1);
#endif
}

void Waker::Drain() {
  if (!ready_) return;
  char sink[64];
  // Reads until the pipe is empty or closed, so many wake-ups collapse into one and a stale byte
  // cannot end the next wait at once.
  for (;;) {
#if defined(_WIN32)
    const int n = ::recv(readEnd_, sink, sizeof sink, 0);
#else
    const ssize_t n = ::read(readEnd_, sink, sizeof sink);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return;
  }
}

// An invalid socket fails with the reset code and no wait; with a null or unready waker, the wait
// ends only on readiness, error or timeout.
WaitStatus WaitSocket(const Socket& socket, bool forWrite, Waker* waker, uint32_t timeoutMs,
                      uint32_t& error) {
  if (!socket.Valid()) {
    error = ConnectionResetError();
    return WaitStatus::kFailed;
  }
  const bool hasWake = waker != nullptr && waker->Valid();
  return WaitHandles(socket.Handle(), forWrite, hasWake ? WakerAccess::ReadEnd(*waker) : kBad,
                     hasWake, timeoutMs, error);
}

bool ConnectStream(const Endpoint& endpoint, uint32_t timeoutMs, Socket& out, uint32_t& error) {
  if (!StartNetworking(error)) return false;
  Socket socket;
  if (!NewStreamSocket(endpoint, socket, error)) return false;
  // A non-blocking connect usually returns an in-progress code; an immediate success skips the
  // wait.
  if (::connect(socket.Handle(), Address(endpoint), static_cast<int>(endpoint.length)) != 0) {
    const uint32_t code = LastError();
    if (!InProgress(code)) {
      error = code;
      return false;
    }
    const WaitStatus status = WaitHandles(socket.Handle(), true, kBad, false, timeoutMs, error);
    if (status == WaitStatus::kTimeout) {
      error = TimedOutError();
      return false;
    }
    if (status != WaitStatus::kReady) return false;
    int soError = 0;
#if defined(_WIN32)
    int size = sizeof soError;
#else
    socklen_t size = sizeof soError;
#endif
    // Writable only means the attempt finished; SO_ERROR tells whether it worked, for example
    // ECONNREFUSED when it did not.
    if (getsockopt(socket.Handle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                   &size) != 0) {
      error = LastError();
      return false;
    }
    if (soError != 0) {
      error = static_cast<uint32_t>(soError);
      return false;
    }
  }
  NoDelay(socket.Handle());
  out = std::move(socket);
  return true;
}

bool ListenStream(const Endpoint& endpoint, int backlog, Socket& out, uint32_t& error) {
  if (!StartNetworking(error)) return false;
  Socket socket;
  if (!NewStreamSocket(endpoint, socket, error)) return false;
#if !defined(_WIN32)
  // A restarted simulator may take its port again while old connections linger in TIME_WAIT.
  int on = 1;
  // Set before bind, which is the call it affects; a failure here is ignored.
  setsockopt(socket.Handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  if (::bind(socket.Handle(), Address(endpoint), static_cast<int>(endpoint.length)) != 0 ||
      ::listen(socket.Handle(), backlog) != 0) {
    error = LastError();
    return false;
  }
  out = std::move(socket);
  return true;
}

bool LocalEndpoint(const Socket& socket, Endpoint& out) {
  Endpoint endpoint;
#if defined(_WIN32)
  int size = static_cast<int>(sizeof endpoint.storage);
#else
  socklen_t size = sizeof endpoint.storage;
#endif
  if (getsockname(socket.Handle(), reinterpret_cast<sockaddr*>(endpoint.storage), &size) != 0) {
    return false;
  }
  endpoint.length = static_cast<uint32_t>(size);
  out = endpoint;
  return true;
}

WaitStatus AcceptStream(const Socket& listener, uint32_t timeoutMs, Socket& out, Endpoint* peer,
                        uint32_t& error) {
  const WaitStatus status = WaitSocket(listener, false, nullptr, timeoutMs, error);
  if (status != WaitStatus::kReady) return status;
  Endpoint from;
#if defined(_WIN32)
  int size = static_cast<int>(sizeof from.storage);
#else
  socklen_t size = sizeof from.storage;
#endif
  const SocketHandle handle =
      ::accept(listener.Handle(), reinterpret_cast<sockaddr*>(from.storage), &size);
  if (handle == kBad) {
    const uint32_t code = LastError();
    // The client may have given up between the wait and the accept.
    if (WouldBlock(code) || IsConnectionGone(code)) return WaitStatus::kTimeout;
    error = code;
    return WaitStatus::kFailed;
  }
  Socket socket(handle);
  // Made non-blocking explicitly, since on Linux an accepted socket does not take O_NONBLOCK from
  // the listener.
  if (!SetNonBlocking(handle)) {
    error = LastError();
    return WaitStatus::kFailed;
  }
  NoDelay(handle);
  from.length = static_cast<uint32_t>(size);
  if (peer != nullptr) *peer = from;
  out = std::move(socket);
  return WaitStatus::kReady;
}

// One send call: kDone with the bytes taken, which may be fewer than length; kWouldBlock when the
// buffer is full; otherwise an error, and the caller waits for writability and loops.
IoOutcome SendSome(const Socket& socket, const uint8_t* data, size_t length) {
  IoOutcome outcome;
  if (!socket.Valid()) {
    outcome.error = ConnectionResetError();
    return outcome;
  }
#if defined(_WIN32)
  // Winsock takes an int length, so one call sends at most 0x7FFFFFFF bytes and later calls send
  // the rest.
  const int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
  const int n = ::send(socket.Handle(), reinterpret_cast<const char*>(data), chunk, 0);
#else
  ssize_t n;
  do {
    // MSG_NOSIGNAL: a vanished peer must not kill the host application with SIGPIPE.
    n = ::send(socket.Handle(), data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
#endif
  if (n > 0) {
    outcome.kind = IoOutcome::kDone;
    outcome.count = static_cast<size_t>(n);
    return outcome;
  }
  const uint32_t code = LastError();
  if (n < 0 && WouldBlock(code)) {
    outcome.kind = IoOutcome::kWouldBlock;
    return outcome;
  }
  outcome.error = n == 0 ? ConnectionResetError() : code;
  return outcome;
}

void AcknowledgeAtOnce(const Socket& socket) {
#if defined(TCP_QUICKACK)
  int on = 1;
  setsockopt(socket.Handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  (void)socket;
#endif
}

// kClosed on an orderly end from the peer, kWouldBlock when nothing is queued, kFailed otherwise;
// error holds the code even for would-block.
IoOutcome RecvSome(const Socket& socket, uint8_t* data, size_t capacity) {
  IoOutcome outcome;
  if (!socket.Valid()) {
    outcome.error = ConnectionResetError();
    return outcome;
  }
#if defined(_WIN32)
  const int chunk = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
  const int n = ::recv(socket.Handle(), reinterpret_cast<char*>(data), chunk, 0);
#else
  ssize_t n;
  do {
    n = ::recv(socket.Handle(), data, capacity, 0);
  } while (n < 0 && errno == EINTR);
#endif
  if (n > 0) {
    outcome.kind = IoOutcome::kDone;
    outcome.count = static_cast<size_t>(n);
    return outcome;
  }
  if (n == 0) {
    outcome.kind = IoOutcome::kClosed;
    return outcome;
  }
  const uint32_t code = LastError();
  outcome.kind = WouldBlock(code) ? IoOutcome::kWouldBlock : IoOutcome::kFailed;
  outcome.error = code;
  return outcome;
}

#if defined(_WIN32)
// Each of these returns the platform's code for its case, so shared code can set and compare
// errors without conditionals.
uint32_t ConnectionResetError() {
  return WSAECONNRESET;
}
uint32_t TimedOutError() {
  return WSAETIMEDOUT;
}
uint32_t ProtocolError() {
  return WSAEPROTONOSUPPORT;
}
uint32_t NotFoundError() {
  return WSAEADDRNOTAVAIL;
}
// The system message, with trailing CR, LF and periods removed and the first letter lowered so it
// fits inside a sentence; an unknown code gives "error N".
std::string ErrorText(uint32_t error) {
  char buffer[160] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == '.')) --n;
  std::string text(buffer, n);
  if (text.empty()) text = "error " + std::to_string(error);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}
bool IsConnectionGone(uint32_t error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENOTCONN ||
         error == WSAESHUTDOWN || error == WSAENETRESET || error == WSAENETDOWN ||
         error == WSAENOTSOCK;
}
#else
uint32_t ConnectionResetError() {
  return ECONNRESET;
}
uint32_t TimedOutError() {
  return ETIMEDOUT;
}
uint32_t ProtocolError() {
  return EPROTO;
}
uint32_t NotFoundError() {
  return ENOENT;
}
std::string ErrorText(uint32_t error) {
  std::string text = std::strerror(static_cast<int>(error));
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}
// Beyond the reset family, EPIPE comes from sending after the peer closed and EBADF from a closed
// descriptor.
bool IsConnectionGone(uint32_t error) {
  return error == ECONNRESET || error == ECONNABORTED || error == EPIPE || error == ENOTCONN ||
         error == ESHUTDOWN || error == ENETRESET || error == ENETDOWN || error == EBADF;
}
#endif

}  // namespace tarvex::platform::net
