# cmake -DBUILD_DIR=... -DWORK_DIR=... -P check_install.cmake
# Installs the build into a scratch prefix with a scratch HOME and checks the registration and
# the files beside it: the library's INI template, the headers, the registration example, the
# udev rule, the tools.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/home")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "HOME=${WORK_DIR}/home" DESTDIR=
          "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed:\n${output}")
endif()
set(json "${WORK_DIR}/home/.passthru/tarvex.json")
if(NOT EXISTS "${json}")
  message(FATAL_ERROR "no ${json}")
endif()
file(READ "${json}" text)
string(JSON name GET "${text}" NAME)
string(JSON vendor GET "${text}" VENDOR)
string(JSON library GET "${text}" FUNCTION_LIB)
string(JSON can GET "${text}" CAN)
string(JSON iso GET "${text}" ISO15765)
if(NOT name STREQUAL "Tarvex Vehicle Speed" OR vendor STREQUAL "" OR NOT can OR NOT iso)
  message(FATAL_ERROR "unexpected registration:\n${text}")
endif()
if(NOT IS_ABSOLUTE "${library}" OR NOT EXISTS "${library}")
  message(FATAL_ERROR "FUNCTION_LIB does not name the installed library: ${library}")
endif()
string(FIND "${library}" "${WORK_DIR}/prefix/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "FUNCTION_LIB outside the prefix: ${library}")
endif()
get_filename_component(library_dir "${library}" DIRECTORY)
set(prefix "${WORK_DIR}/prefix")
foreach(file "${library_dir}/tarvex_vehicle.ini.template" "${prefix}/bin/tarvex-scan"
             "${prefix}/bin/tarvex-sim" "${prefix}/include/tarvex/j2534.h"
             "${prefix}/include/tarvex/j2534_functions.h"
             "${prefix}/lib/udev/rules.d/70-tarvex-vehicle.rules")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ "${prefix}/share/tarvex/passthru/tarvex.json" example)
string(JSON example_library GET "${example}" FUNCTION_LIB)
if(NOT example_library STREQUAL library)
  message(FATAL_ERROR "the registration example names ${example_library}, not ${library}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "registration ok: ${library}")
