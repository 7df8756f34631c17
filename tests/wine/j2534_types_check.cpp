// Compile-time checks of tarvex/j2534_functions.h in both Windows builds: its function pointer
// types are the J2534-1 functions as a Windows application declares them, WINAPI (__stdcall in
// a 32-bit program) with the J2534-1 argument lists. They are written out here apart from the
// header's own calling-convention macro, so that a change of that macro fails the build rather
// than every 32-bit application's stack. Including the header also compiles its own checks
// against the library's declarations.
#include <windows.h>

#include <cstdint>
#include <type_traits>

#include "tarvex/j2534_functions.h"

namespace {

using Msg = PASSTHRU_MSG;

template <typename Header, typename Windows>
constexpr bool kSame = std::is_same_v<Header, Windows>;

static_assert(kSame<TarvexPassThruOpenFn, uint32_t(WINAPI*)(void*, uint32_t*)>);
static_assert(kSame<TarvexPassThruCloseFn, uint32_t(WINAPI*)(uint32_t)>);
static_assert(kSame<TarvexPassThruConnectFn,
                    uint32_t(WINAPI*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*)>);
static_assert(kSame<TarvexPassThruDisconnectFn, uint32_t(WINAPI*)(uint32_t)>);
static_assert(
    kSame<TarvexPassThruReadMsgsFn, uint32_t(WINAPI*)(uint32_t, Msg*, uint32_t*, uint32_t)>);
static_assert(
    kSame<TarvexPassThruWriteMsgsFn, uint32_t(WINAPI*)(uint32_t, const Msg*, uint32_t*, uint32_t)>);
static_assert(kSame<TarvexPassThruStartPeriodicMsgFn,
                    uint32_t(WINAPI*)(uint32_t, const Msg*, uint32_t*, uint32_t)>);
static_assert(kSame<TarvexPassThruStopPeriodicMsgFn, uint32_t(WINAPI*)(uint32_t, uint32_t)>);
static_assert(
    kSame<TarvexPassThruStartMsgFilterFn,
          uint32_t(WINAPI*)(uint32_t, uint32_t, const Msg*, const Msg*, const Msg*, uint32_t*)>);
static_assert(kSame<TarvexPassThruStopMsgFilterFn, uint32_t(WINAPI*)(uint32_t, uint32_t)>);
static_assert(
    kSame<TarvexPassThruSetProgrammingVoltageFn, uint32_t(WINAPI*)(uint32_t, uint32_t, uint32_t)>);
static_assert(kSame<TarvexPassThruReadVersionFn, uint32_t(WINAPI*)(uint32_t, char*, char*, char*)>);
static_assert(kSame<TarvexPassThruGetLastErrorFn, uint32_t(WINAPI*)(char*)>);
static_assert(kSame<TarvexPassThruIoctlFn, uint32_t(WINAPI*)(uint32_t, uint32_t, void*, void*)>);

#if !defined(_WIN64)
// In a 32-bit program the calling convention is part of the type, so a caller-cleaned (cdecl)
// pointer is another type: the checks above can fail on it.
static_assert(!kSame<TarvexPassThruCloseFn, uint32_t (*)(uint32_t)>);
#endif

}  // namespace
