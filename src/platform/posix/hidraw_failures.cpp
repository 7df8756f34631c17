/*
 * Turns a hidraw node's errno codes and poll revents into IoResult values; FailedWith marks a
 * failure as device gone exactly when MeansDeviceGone accepts its code.
 */
#include "platform/posix/hidraw_failures.h"

#include <poll.h>

#include <cerrno>

namespace tarvex::platform {

bool MeansDeviceGone(int error) {
  switch (error) {
    case ENODEV:
    case ENXIO:
    case EPIPE:
    case ESHUTDOWN:
    case EIO:
    case EBADF:
      return true;
    default:
      return false;
  }
}

IoResult FailedWith(int error, bool refusedAtOnce) {
  IoResult result;
  result.status = IoStatus::kFailed;
  result.refusedAtOnce = refusedAtOnce;
  result.error = static_cast<uint32_t>(error);
  result.deviceGone = MeansDeviceGone(error);
  return result;
}

int HangUpError(short revents) {
  // POLLNVAL is tested before POLLERR and POLLHUP, so revents carrying both give EBADF.
  if ((revents & POLLNVAL) != 0) return EBADF;
  if ((revents & (POLLERR | POLLHUP)) != 0) return ENODEV;
  return 0;
}

IoResult WriteTimedOut() {
  IoResult result;
  result.status = IoStatus::kTimeout;
  result.error = ETIMEDOUT;
  return result;
}

}  // namespace tarvex::platform
