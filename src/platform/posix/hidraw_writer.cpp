#include "platform/posix/hidraw_writer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/crypto.h"
#include "platform/posix/hidraw_failures.h"
#include "platform/posix/hidraw_waits.h"

namespace tarvex::platform {

HidrawWriter::HidrawWriter(int fd, const HidrawSeam& seam, Clock& clock,
                           std::atomic<int>& goneError)
    : fd_(fd), seam_(seam), clock_(clock), goneError_(goneError) {}

HidrawWriter::~HidrawWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cancelled_ = true;
    if (cancelFd_ >= 0) SignalCancel();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  SecureZero(slot_, sizeof slot_);
  if (cancelFd_ >= 0) close(cancelFd_);
}

bool HidrawWriter::Start(uint32_t& error) {
  cancelFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (cancelFd_ < 0) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  try {
    thread_ = std::thread(&HidrawWriter::Run, this);
  } catch (const std::system_error& failure) {
    error = static_cast<uint32_t>(failure.code().value());
    return false;
  }
  return true;
}

IoResult HidrawWriter::Write(const uint8_t (&report)[kOutputReportSize], uint32_t timeoutMs) {
  const uint32_t start = clock_.NowMs();
  const auto left = [&] { return MsLeft(clock_, start, timeoutMs); };
  std::unique_lock lock(mutex_);
  // A write that outlived its caller's wait may still be inside the kernel.
  if (!clock_.WaitFor(changed_, lock, left(), [&] { return state_ == State::kIdle; })) {
    return WriteTimedOut();
  }
  std::memcpy(slot_, report, sizeof slot_);
  slotTimeoutMs_ = timeoutMs;
  cancelled_ = false;
  state_ = State::kQueued;
  const uint64_t ticket = ++queuedTicket_;
  changed_.notify_all();
  if (!clock_.WaitFor(changed_, lock, left(), [&] { return doneTicket_ == ticket; })) {
    cancelled_ = true;
    SignalCancel();
    return WriteTimedOut();
  }
  return result_;
}

void HidrawWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || state_ == State::kQueued; });
    if (stop_) return;
    const uint64_t ticket = queuedTicket_;
    const uint32_t timeoutMs = slotTimeoutMs_;
    uint8_t report[kOutputReportSize];
    std::memcpy(report, slot_, sizeof report);
    // The report may carry a handshake nonce or proof.
    SecureZero(slot_, sizeof slot_);
    // Wake-ups meant for an earlier report; one for this report comes only after this, under
    // the lock.
    DrainCancel();
    IoResult result = WriteTimedOut();
    if (!cancelled_) {
      state_ = State::kWriting;
      lock.unlock();
      result = WriteOnce(report, timeoutMs);
      lock.lock();
    }
    SecureZero(report, sizeof report);
    if (result.status == IoStatus::kFailed && result.deviceGone) {
      int none = 0;
      goneError_.compare_exchange_strong(none, static_cast<int>(result.error));
    }
    result_ = result;
    doneTicket_ = ticket;
    state_ = State::kIdle;
    changed_.notify_all();
  }
}

IoResult HidrawWriter::WriteOnce(const uint8_t (&report)[kOutputReportSize], uint32_t timeoutMs) {
  const uint32_t start = clock_.NowMs();
  bool waited = false;
  for (;;) {
    // hidraw takes the report id as the first byte and drops it for unnumbered reports. The
    // count it returns is not examined.
    if (seam_.write(fd_, report, sizeof report) >= 0) {
      IoResult result;
      result.status = IoStatus::kOk;
      return result;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return FailedWith(errno, true);
    // Only a node that honours O_NONBLOCK gets here: wait for room, never longer than the caller.
    const int wait = PollMsLeft(clock_, start, timeoutMs);
    if (waited && wait == 0) return WriteTimedOut();
    pollfd entries[2] = {{fd_, POLLOUT, 0}, {cancelFd_, POLLIN, 0}};
    const int ready = seam_.poll(entries, 2, wait);
    waited = true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return FailedWith(errno, false);
    if ((entries[1].revents & POLLIN) != 0) return WriteTimedOut();
    if ((entries[0].revents & POLLOUT) != 0) continue;
    if (const int gone = HangUpError(entries[0].revents)) return FailedWith(gone, false);
    if (ready == 0) return WriteTimedOut();
  }
}

void HidrawWriter::SignalCancel() {
  const uint64_t one = 1;
  // The counter only grows; a full counter (EAGAIN) is as good as signalled.
  while (write(cancelFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void HidrawWriter::DrainCancel() {
  uint64_t count = 0;
  while (read(cancelFd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace tarvex::platform
