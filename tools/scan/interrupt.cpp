#include "interrupt.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include "windows_lean.h"
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace tarvex::scan {
namespace {

std::atomic<int> g_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void Note(int signal) {
  int none = 0;
  g_interrupt.compare_exchange_strong(none, signal);
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Note(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Note(SIGTERM);
      // The system ends the process when this returns; the main thread gets a moment first.
      Sleep(1500);
      return TRUE;
    default:
      return FALSE;
  }
}
#else
extern "C" void OnSignal(int signal) {
  Note(signal);
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
#endif

}  // namespace

void CatchInterrupts() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

int Interrupt() {
  return g_interrupt.load();
}

std::thread StartThreadWithoutInterrupts(std::function<void()> body) {
#if defined(_WIN32)
  return std::thread(std::move(body));
#else
  // A new thread starts with its creator's mask: block, create, and unblock here again.
  const sigset_t set = InterruptSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  struct Unblock {
    const sigset_t& previous;
    ~Unblock() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  } unblock{previous};
  return std::thread(std::move(body));
#endif
}

}  // namespace tarvex::scan
