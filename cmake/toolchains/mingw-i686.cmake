# 32-bit Windows (the primary target): i686-w64-mingw32, posix threads.
set(TARVEX_MINGW_TRIPLE i686-w64-mingw32)
set(TARVEX_MINGW_PROCESSOR x86)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
