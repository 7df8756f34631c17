// The board under the device: the core clock, a millisecond tick and the host line on USART1.
// Everything here runs on one core with two interrupts (SysTick, USART1 receive); the main loop
// reads what they leave through single-producer, single-consumer counters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device::stm32 {

// Clock to 168 MHz, SysTick at 1 kHz, USART1 at 115200 8N1 with its receive interrupt.
void BoardStart();

// Milliseconds since BoardStart; wraps after 49 days.
uint32_t Milliseconds();

// Takes the oldest received line byte; false when none is waiting.
bool ReceiveLineByte(uint8_t& byte);

// Line bytes dropped because the receive buffer was full, since the start.
uint32_t DroppedLineBytes();

// Sends bytes on the line, waiting for the transmitter byte by byte; false when it did not
// take a byte within its bounded wait (the rest is then dropped).
bool SendLine(const uint8_t* bytes, size_t length);

// A word from the hardware random generator; false when it has none ready within a bounded
// wait or reports an error (a part or an emulator without a working generator).
bool HardwareRandomWord(uint32_t& word);

// Where the SysTick counter stands within the current millisecond: the jitter of events against
// the core clock.
uint32_t TickPhase();

// Sleeps until the next interrupt, unless a received byte is already waiting.
void IdleUntilInterrupt();

// The device's own loop, started by the reset handler once memory is set up.
[[noreturn]] void RunDevice();

}  // namespace tarvex::device::stm32
