// The DLL entry point. It runs under the loader lock, so it starts nothing, opens nothing and
// waits for nothing: the process-wide Library is built at the first exported call.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    // The application's threads need no notice from us. The system refuses this for a module
    // with static thread-local storage (the MinGW runtime has some), and then the notices simply
    // go on: either way is correct.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
