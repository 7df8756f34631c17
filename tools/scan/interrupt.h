// Ctrl-C and termination requests, caught so that tarvex-scan can end on them whatever the
// library it runs is doing: SIGINT and SIGTERM on POSIX systems, the console control events on
// Windows (SetConsoleCtrlHandler).
#pragma once

#include <functional>
#include <thread>

namespace tarvex::scan {

// From now on an interrupt only sets a flag; Interrupt() reads it.
void CatchInterrupts();

// The signal number of the first interrupt (SIGINT for Ctrl-C and Ctrl-Break on Windows,
// SIGTERM for closing the console), 0 while none came.
int Interrupt();

// A thread that interrupts never reach (on POSIX they stay blocked for it and the threads it
// starts), so that they find the waiting main thread and never cut a library's system call short.
std::thread StartThreadWithoutInterrupts(std::function<void()> body);

}  // namespace tarvex::scan
