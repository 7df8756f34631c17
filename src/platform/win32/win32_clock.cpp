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

}  // namespace

uint32_t Win32Clock::NowMs() {
  return GetTickCount();
}

void Win32Clock::SleepMs(uint32_t ms) {
  if (ms == 0) {
    Sleep(0);
    return;
  }
  // A plain Sleep ends on a scheduler tick (15.6 ms by default), which turns the 5 ms poll sleeps
  // into 15.6 ms and shifts paced and periodic schedules by up to a tick. A high-resolution timer
  // wakes on time without raising the system-wide timer rate as timeBeginPeriod would.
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
