# 32-bit Windows (the primary target): i686-w64-mingw32, posix threads.
set(TARVEX_MINGW_TRIPLE i686-w64-mingw32)
set(TARVEX_MINGW_PROCESSOR x86)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

# The test programs run as 32-bit programs under wine (Debian's wine32) in a 64-bit wine prefix
# private to this build directory, as a J2534 application runs on 64-bit Windows.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_tarvex_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${_tarvex_source_dir}/tests/wine/wine-run;--32;${CMAKE_BINARY_DIR}/wineprefix")
endif()
