#include "platform/win32/win32_clock.h"

#include <windows.h>

namespace tarvex::platform {
namespace {

// Not in every SDK's headers. Systems before Windows 10 1803 refuse the flag, and we fall back
// to Sleep.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

// A timer that never fires would otherwise hold the caller for ever; this bounds the wait.
constexpr DWORD kTimerSlackMs = 100;

struct Anchor {
  uint64_t frequency;
  uint64_t counter;
  DWORD tick;
};

// Taken once, at the first reading (never in DllMain): thread-safe static initialisation.
const Anchor& TheAnchor() {
  static const Anchor anchor = [] {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);  // never fails since Windows XP
    const DWORD tick = GetTickCount();
    QueryPerformanceCounter(&counter);
    return Anchor{static_cast<uint64_t>(frequency.QuadPart),
                  static_cast<uint64_t>(counter.QuadPart), tick};
  }();
  return anchor;
}

// Counter steps since the anchor in `unitsPerSecond` units. Whole seconds and the rest apart, so
// the product cannot overflow.
uint64_t Elapsed(uint64_t unitsPerSecond) {
  const Anchor& anchor = TheAnchor();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t counts = static_cast<uint64_t>(now.QuadPart) - anchor.counter;
  return counts / anchor.frequency * unitsPerSecond +
         counts % anchor.frequency * unitsPerSecond / anchor.frequency;
}

}  // namespace

uint32_t Win32Clock::NowMs() {
  const DWORD tick = TheAnchor().tick;
  return tick + static_cast<uint32_t>(Elapsed(1000));
}

uint64_t Win32Clock::NowUs() {
  return Elapsed(1000000);
}

void Win32Clock::SleepMs(uint32_t ms) {
  if (ms == 0) {
    Sleep(0);
    return;
  }
  // A plain Sleep ends on a scheduler tick (15.6 ms by default); see the class comment.
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_MODIFY_STATE | SYNCHRONIZE);
  if (timer != nullptr) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;  // relative, in 100 ns units
    const bool armed = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE;
    if (armed) WaitForSingleObject(timer, ms + kTimerSlackMs);
    CloseHandle(timer);
    if (armed) return;
  }
  Sleep(ms);
}

}  // namespace tarvex::platform
