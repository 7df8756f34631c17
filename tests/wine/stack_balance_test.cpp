// The 32-bit DLL's calling convention, as a 32-bit J2534 application meets it: every export,
// called through the function pointer types of tarvex/j2534_functions.h, leaves the stack
// pointer where it found it. Under __stdcall the called function removes its arguments; had the
// DLL or the header another convention, each call would leave the stack off by the arguments'
// size (or twice over), which a caller notices only when it crashes later.
//
// The stack pointer is read right before and right after the call, and then set back to what it
// was before, so that an unbalanced call is reported instead of crashing the test. This source
// is compiled with -fno-defer-pop: the compiler removes the arguments of a caller-cleaned call at
// once, never later, so that between the two reads the stack moves only by what the call leaves.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tarvex/j2534_functions.h"

namespace tarvex {
namespace {

static_assert(sizeof(void*) == 4, "the stack is checked in the 32-bit build");

// What a call returned and how far it moved the stack pointer (0 when balanced). Kept outside
// the stack, which an unbalanced call has moved: the test runs on one thread.
uint32_t stackBefore = 0;
uint32_t stackAfter = 0;

struct StackCall {
  uint32_t result;
  int32_t moved;
};

// Calls `fn(args...)` through a volatile pointer (the call is made as written, through the
// pointer's type, never inlined or folded), reading the stack pointer around it.
template <typename Fn, typename... Args>
[[gnu::noinline]] StackCall CallMeasuringTheStack(Fn fn, Args... args) {
  Fn volatile target = fn;
  asm volatile("movl %%esp, %0" : "=m"(stackBefore) : : "memory");
  uint32_t result = target(args...);
  // The result stays in eax, so nothing is stored relative to a stack pointer that is off.
  asm volatile(
      "movl %%esp, %0\n\t"
      "movl %2, %%esp"
      : "=m"(stackAfter), "+a"(result)
      : "m"(stackBefore)
      : "memory");
  return {result, static_cast<int32_t>(stackAfter - stackBefore)};
}

// Stand-ins of known conventions, called through a pointer of the other one: they show that an
// unbalanced call is seen, and by how much.
extern "C" [[gnu::noinline]] uint32_t __stdcall StdcallTwoArguments(uint32_t a, uint32_t b) {
  return a + b;
}
extern "C" [[gnu::noinline]] uint32_t __cdecl CdeclTwoArguments(uint32_t a, uint32_t b) {
  return a + b;
}
using StdcallTwo = uint32_t(__stdcall*)(uint32_t, uint32_t);
using CdeclTwo = uint32_t(__cdecl*)(uint32_t, uint32_t);

template <typename To, typename From>
To Reinterpret(From from) {
  return reinterpret_cast<To>(reinterpret_cast<void*>(from));
}

TEST(StackBalance, AWrongConventionIsSeen) {
  const StackCall matched = CallMeasuringTheStack(&StdcallTwoArguments, 2u, 3u);
  EXPECT_EQ(matched.result, 5u);
  EXPECT_EQ(matched.moved, 0);
  // The callee removes 8 bytes of arguments that the caller still counts on.
  const StackCall removedTwice =
      CallMeasuringTheStack(Reinterpret<CdeclTwo>(&StdcallTwoArguments), 2u, 3u);
  EXPECT_EQ(removedTwice.result, 5u);
  EXPECT_EQ(removedTwice.moved, 8);
  // Nobody removes the 8 bytes.
  const StackCall leftBehind =
      CallMeasuringTheStack(Reinterpret<StdcallTwo>(&CdeclTwoArguments), 2u, 3u);
  EXPECT_EQ(leftBehind.result, 5u);
  EXPECT_EQ(leftBehind.moved, -8);
}

class StackBalanceOfTheDll : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(TARVEX_TEST_DLL);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  template <typename Fn>
  Fn Export(const char* name) {
    return Reinterpret<Fn>(GetProcAddress(module_, name));
  }

  HMODULE module_ = nullptr;
};

TEST_F(StackBalanceOfTheDll, EveryExportRemovesItsArguments) {
  // Arguments that each function refuses at once: no device is open, and distinct values, so
  // that an argument read from the wrong place would show in the result.
  constexpr uint32_t kNoDevice = 0x5A5A0001;
  constexpr uint32_t kNoChannel = 0x5A5A0002;
  PASSTHRU_MSG message{};
  uint32_t count = 1;
  uint32_t id = 0;
  char firmware[80] = {}, dll[80] = {}, api[80] = {}, error[80] = {};

  const PASSTHRU_MSG* const sent = &message;

  struct Case {
    const char* name;
    std::function<StackCall(const char*)> call;
    uint32_t expected;
  };
  const Case cases[] = {
      {"PassThruOpen",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruOpenFn>(name),
                                      static_cast<void*>(nullptr), static_cast<uint32_t*>(nullptr));
       },
       TARVEX_BAD_ARGUMENT},
      {"PassThruClose",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruCloseFn>(name), kNoDevice);
       },
       TARVEX_NOT_OPEN},
      {"PassThruConnect",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruConnectFn>(name), kNoDevice,
                                      TARVEX_PROTOCOL_ISO15765, 0u, 500000u, &id);
       },
       TARVEX_NOT_OPEN},
      {"PassThruDisconnect",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruDisconnectFn>(name), kNoChannel);
       },
       TARVEX_NOT_OPEN},
      {"PassThruReadMsgs",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruReadMsgsFn>(name), kNoChannel, &message,
                                      &count, 1000u);
       },
       TARVEX_NOT_OPEN},
      {"PassThruWriteMsgs",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruWriteMsgsFn>(name), kNoChannel, sent,
                                      &count, 1000u);
       },
       TARVEX_NOT_OPEN},
      {"PassThruStartPeriodicMsg",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruStartPeriodicMsgFn>(name), kNoChannel,
                                      sent, &id, 100u);
       },
       TARVEX_NOT_OPEN},
      {"PassThruStopPeriodicMsg",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruStopPeriodicMsgFn>(name), kNoChannel,
                                      7u);
       },
       TARVEX_NOT_OPEN},
      {"PassThruStartMsgFilter",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruStartMsgFilterFn>(name), kNoChannel,
                                      TARVEX_PASS_FILTER, sent, sent, sent, &id);
       },
       TARVEX_NOT_OPEN},
      {"PassThruStopMsgFilter",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruStopMsgFilterFn>(name), kNoChannel, 7u);
       },
       TARVEX_NOT_OPEN},
      {"PassThruSetProgrammingVoltage",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruSetProgrammingVoltageFn>(name),
                                      kNoDevice, 12u, 5000u);
       },
       TARVEX_NOT_SUPPORTED},
      {"PassThruReadVersion",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruReadVersionFn>(name), kNoDevice,
                                      firmware, dll, api);
       },
       TARVEX_NOT_OPEN},
      {"PassThruGetLastError",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruGetLastErrorFn>(name), error);
       },
       TARVEX_OK},
      {"PassThruIoctl",
       [&](const char* name) {
         return CallMeasuringTheStack(Export<TarvexPassThruIoctlFn>(name), kNoChannel,
                                      TARVEX_IOCTL_READ_VBATT, static_cast<void*>(nullptr),
                                      static_cast<void*>(&id));
       },
       TARVEX_NOT_OPEN},
  };
  for (const Case& c : cases) {
    ASSERT_NE(GetProcAddress(module_, c.name), nullptr) << c.name;
    const StackCall call = c.call(c.name);
    EXPECT_EQ(call.moved, 0) << c.name << " left the stack off by " << call.moved << " bytes";
    EXPECT_EQ(call.result, c.expected) << c.name;
  }
  // The error text came back through the one pointer argument.
  EXPECT_NE(error[0], '\0');
}

}  // namespace
}  // namespace tarvex
