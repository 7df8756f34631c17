// Reset and the vector table: the image's only entry points. Reset copies the initialised data
// from flash, clears the rest, switches the FPU on (the compiler may use it in any function
// after this one), runs the static constructors and starts the device.
#include <cstdint>

#include "device/stm32/board.h"
#include "device/stm32/registers.h"

extern "C" {
// From the linker script.
extern uint32_t __data_load[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern uint32_t __stack_top[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

[[noreturn]] void ResetHandler();
void SysTickHandler();
void Usart1Handler();
}

namespace {

using Handler = void (*)();

// A fault has no one to report to: stop here, where a debugger finds the stacked frame.
[[noreturn]] void Halt() {
  for (;;) __asm__ volatile("bkpt #0");
}

void UnexpectedInterrupt() {
  Halt();
}

}  // namespace

extern "C" [[noreturn]] void ResetHandler() {
  // Plain loops rather than memcpy and memset: the C library may not be safe to call yet.
  volatile uint32_t* from = __data_load;
  for (volatile uint32_t* to = __data_start; to < __data_end;) *to++ = *from++;
  for (volatile uint32_t* to = __bss_start; to < __bss_end;) *to++ = 0;
  // CP10 and CP11, full access; the barriers make the next instruction see it.
  tarvex::device::stm32::Register(tarvex::device::stm32::kScbCpacr) |= 0xFu << 20;
  __asm__ volatile("dsb\n\tisb" ::: "memory");
  for (void (**init)() = __init_array_start; init < __init_array_end; ++init) (*init)();
  tarvex::device::stm32::RunDevice();
}

// Cortex-M4 system exceptions, then the STM32F405's 82 interrupt lines (RM0090 table 61).
constexpr int kSystemVectors = 16;
constexpr int kInterruptLines = 82;

struct VectorTable {
  uint32_t* initialStack;
  Handler entries[kSystemVectors - 1 + kInterruptLines];
};

constexpr VectorTable MakeVectorTable() {
  VectorTable table{__stack_top, {}};
  for (Handler& entry : table.entries) entry = UnexpectedInterrupt;
  // Index 0 of entries is vector 1.
  table.entries[0] = ResetHandler;
  constexpr int kReserved[] = {7, 8, 9, 10, 13};
  for (int vector : kReserved) table.entries[vector - 1] = nullptr;
  table.entries[15 - 1] = SysTickHandler;
  table.entries[kSystemVectors + tarvex::device::stm32::kUsart1Irq - 1] = Usart1Handler;
  return table;
}

extern "C" __attribute__((section(".isr_vector"), used)) const VectorTable kVectorTable =
    MakeVectorTable();
