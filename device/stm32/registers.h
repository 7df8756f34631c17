// The few STM32F405 and Cortex-M4 registers the image touches (RM0090, ARMv7-M ARM), by
// address, so the port needs no vendor headers.
#pragma once

#include <cstdint>

namespace tarvex::device::stm32 {

inline volatile uint32_t& Register(uintptr_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

// System control space.
inline constexpr uintptr_t kScbCpacr = 0xE000ED88;  // coprocessor access: the FPU
inline constexpr uintptr_t kSysTickCsr = 0xE000E010;
inline constexpr uintptr_t kSysTickRvr = 0xE000E014;
inline constexpr uintptr_t kSysTickCvr = 0xE000E018;
inline constexpr uintptr_t kNvicIser = 0xE000E100;  // one enable bit per interrupt, 32 a word

// Reset and clock control, flash interface.
inline constexpr uintptr_t kRccCr = 0x40023800;
inline constexpr uintptr_t kRccPllCfgr = 0x40023804;
inline constexpr uintptr_t kRccCfgr = 0x40023808;
inline constexpr uintptr_t kRccAhb1Enr = 0x40023830;
inline constexpr uintptr_t kRccAhb2Enr = 0x40023834;
inline constexpr uintptr_t kRccApb2Enr = 0x40023844;
inline constexpr uintptr_t kFlashAcr = 0x40023C00;

// GPIO port A.
inline constexpr uintptr_t kGpioAModer = 0x40020000;
inline constexpr uintptr_t kGpioAAfrh = 0x40020024;

// USART1: QEMU's first -serial on this machine.
// The random number generator (on the AHB2 bus, 48 MHz clock from the PLL's Q output).
inline constexpr uintptr_t kRngCr = 0x50060800;
inline constexpr uintptr_t kRngSr = 0x50060804;
inline constexpr uintptr_t kRngDr = 0x50060808;
inline constexpr uint32_t kRngSrReady = 1u << 0;
inline constexpr uint32_t kRngSrErrors = (1u << 1) | (1u << 2);  // clock and seed errors

inline constexpr uintptr_t kUsart1Sr = 0x40011000;
inline constexpr uintptr_t kUsart1Dr = 0x40011004;
inline constexpr uintptr_t kUsart1Brr = 0x40011008;
inline constexpr uintptr_t kUsart1Cr1 = 0x4001100C;
inline constexpr uint32_t kUsart1Irq = 37;

inline constexpr uint32_t kUsartSrRxne = 1u << 5;
inline constexpr uint32_t kUsartSrTxe = 1u << 7;
inline constexpr uint32_t kUsartSrOverrun = 1u << 3;

}  // namespace tarvex::device::stm32
