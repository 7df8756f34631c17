// How the hidraw backend turns the errors of its node into I/O results.
#pragma once

#include "platform/hid_bus.h"

namespace tarvex::platform {

// Errors by which hidraw and the USB stack say that the device has left: hidraw answers reads
// of a removed device with EIO and its writes with ENODEV, usbhid's transfers end in ENODEV,
// ESHUTDOWN or EPIPE, and EBADF is a node no longer open.
bool MeansDeviceGone(int error);

// kFailed with `error` and whether it means the device gone.
IoResult FailedWith(int error, bool refusedAtOnce);

// What poll's revents for a node say beyond readiness: a removed hidraw device reports
// POLLERR | POLLHUP (taken as ENODEV), a closed descriptor POLLNVAL (EBADF); 0 for neither.
int HangUpError(short revents);

// kTimeout of a write: its wait ran out.
IoResult WriteTimedOut();

}  // namespace tarvex::platform
