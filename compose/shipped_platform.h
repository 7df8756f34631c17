// The platform of the shipped library: the operating system's backends and every transport,
// the in-process virtual vehicle included.
#pragma once

#include "platform/platform.h"

namespace tarvex::compose {

platform::Platform& ShippedPlatform();

}  // namespace tarvex::compose
