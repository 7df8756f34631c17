# 64-bit Windows: x86_64-w64-mingw32, posix threads.
set(TARVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(TARVEX_MINGW_PROCESSOR AMD64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

# The test programs run under wine64, in a 64-bit wine prefix private to this build directory.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_tarvex_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_tarvex_source_dir}/tests/wine/wine-run;${CMAKE_BINARY_DIR}/wineprefix")
endif()
