#include "device/stm32/board.h"

#include "device/stm32/registers.h"

namespace tarvex::device::stm32 {
namespace {

constexpr uint32_t kCoreHz = 168'000'000;
constexpr uint32_t kApb2Hz = kCoreHz / 2;
constexpr uint32_t kLineBaud = 115'200;
// A flag the hardware sets within microseconds (PLL lock, a clock switch); QEMU leaves the RCC
// unmodelled and its flags read 0, so the waits must end by themselves.
constexpr uint32_t kFlagSpins = 100'000;
// A byte at 115200 baud takes 87 us, under 15,000 cycles at 168 MHz.
constexpr uint32_t kTransmitSpins = 200'000;

// Received bytes, written by the USART1 interrupt, read by the main loop. The counters only
// grow (modulo 2^32), each written by one side only; the size is a power of two.
constexpr uint32_t kReceiveRing = 512;
uint8_t receiveRing[kReceiveRing];
volatile uint32_t receiveWritten = 0;
volatile uint32_t receiveRead = 0;
volatile uint32_t receiveDropped = 0;

volatile uint32_t milliseconds = 0;

bool WaitFor(uintptr_t address, uint32_t mask, uint32_t value) {
  for (uint32_t spin = 0; spin < kFlagSpins; ++spin) {
    if ((Register(address) & mask) == value) return true;
  }
  return false;
}

// HSI 16 MHz / 16 * 336 / 2 = 168 MHz for the core, / 7 = 48 MHz for a USB port; AHB 168,
// APB1 42, APB2 84 MHz; five flash wait states at 3.3 V.
void StartClock() {
  Register(kFlashAcr) = (Register(kFlashAcr) & ~0xFu) | 5u | (1u << 8) | (1u << 9) | (1u << 10);
  // PLLM 16, PLLN 336, PLLP 2 (field 0), PLLSRC HSI (0), PLLQ 7; reserved bits kept.
  Register(kRccPllCfgr) = (Register(kRccPllCfgr) & 0xF0BC8000u) | 16u | (336u << 6) | (7u << 24);
  Register(kRccCfgr) = (Register(kRccCfgr) & ~0xFCF0u) | (5u << 10) | (4u << 13);
  Register(kRccCr) |= 1u << 24;  // PLL on
  WaitFor(kRccCr, 1u << 25, 1u << 25);
  Register(kRccCfgr) = (Register(kRccCfgr) & ~0x3u) | 0x2u;  // system clock from the PLL
  WaitFor(kRccCfgr, 0xCu, 0x8u);
}

void StartSysTick() {
  Register(kSysTickRvr) = kCoreHz / 1000 - 1;
  Register(kSysTickCvr) = 0;
  Register(kSysTickCsr) = 0x7;  // processor clock, interrupt, enabled
}

// PA9 transmits, PA10 receives (alternate function 7).
void StartLine() {
  Register(kRccAhb1Enr) |= 1u << 0;  // GPIOA
  Register(kRccApb2Enr) |= 1u << 4;  // USART1
  Register(kGpioAModer) = (Register(kGpioAModer) & ~(0xFu << 18)) | (0xAu << 18);
  Register(kGpioAAfrh) = (Register(kGpioAAfrh) & ~(0xFFu << 4)) | (0x77u << 4);
  Register(kUsart1Brr) = (kApb2Hz + kLineBaud / 2) / kLineBaud;  // 16 times oversampling
  // Enabled, receive interrupt, transmitter, receiver.
  Register(kUsart1Cr1) = (1u << 13) | (1u << 5) | (1u << 3) | (1u << 2);
  Register(kNvicIser + 4 * (kUsart1Irq / 32)) = 1u << (kUsart1Irq % 32);
}

void StartRandom() {
  Register(kRccAhb2Enr) |= 1u << 6;
  Register(kRngCr) = 1u << 2;
}

}  // namespace

void BoardStart() {
  StartClock();
  StartSysTick();
  StartLine();
  StartRandom();
}

bool HardwareRandomWord(uint32_t& word) {
  // A new word takes 40 periods of the 48 MHz clock, about 140 core cycles.
  for (uint32_t spin = 0; spin < 1000; ++spin) {
    const uint32_t status = Register(kRngSr);
    if ((status & kRngSrErrors) != 0) return false;
    if ((status & kRngSrReady) != 0) {
      word = Register(kRngDr);
      return true;
    }
  }
  return false;
}

uint32_t TickPhase() {
  return Register(kSysTickCvr);
}

uint32_t Milliseconds() {
  return milliseconds;
}

bool ReceiveLineByte(uint8_t& byte) {
  const uint32_t read = receiveRead;
  if (read == receiveWritten) return false;
  byte = receiveRing[read % kReceiveRing];
  receiveRead = read + 1;
  return true;
}

uint32_t DroppedLineBytes() {
  return receiveDropped;
}

bool SendLine(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!WaitFor(kUsart1Sr, kUsartSrTxe, kUsartSrTxe)) return false;
    Register(kUsart1Dr) = bytes[i];
  }
  return true;
}

void IdleUntilInterrupt() {
  // With interrupts masked, a byte that arrives after the check still ends the wait: WFI wakes
  // on a pending interrupt, which runs once they are unmasked.
  __asm__ volatile("cpsid i" ::: "memory");
  if (receiveRead == receiveWritten) __asm__ volatile("wfi" ::: "memory");
  __asm__ volatile("cpsie i" ::: "memory");
}

}  // namespace tarvex::device::stm32

extern "C" void SysTickHandler() {
  tarvex::device::stm32::milliseconds = tarvex::device::stm32::milliseconds + 1;
}

// Reading SR and then DR takes the byte and clears an overrun as well.
extern "C" void Usart1Handler() {
  using namespace tarvex::device::stm32;
  const uint32_t status = Register(kUsart1Sr);
  if ((status & (kUsartSrRxne | kUsartSrOverrun)) == 0) return;
  const auto byte = static_cast<uint8_t>(Register(kUsart1Dr));
  const uint32_t written = receiveWritten;
  if (written - receiveRead == kReceiveRing) {
    receiveDropped = receiveDropped + 1;
    return;
  }
  receiveRing[written % kReceiveRing] = byte;
  receiveWritten = written + 1;
}
