# tarvex_header_libraries: CLI11 (the command line) and nlohmann/json (registry files, JSON
# output), header-only Debian packages (libcli11-dev, nlohmann-json3-dev).
#
# Native builds take them through their CMake packages. The Windows cross compiler must not see
# /usr/include (host headers would shadow MinGW's), so it gets a folder in the build tree that
# links to just these two header folders.
include_guard(GLOBAL)

add_library(tarvex_header_libraries INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_tarvex_host_headers "${CMAKE_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${_tarvex_host_headers}")
  foreach(_tarvex_header CLI/CLI.hpp nlohmann/json.hpp)
    get_filename_component(_tarvex_dir "${_tarvex_header}" DIRECTORY)
    find_path(_tarvex_found_${_tarvex_dir} "${_tarvex_header}" PATHS /usr/include
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT _tarvex_found_${_tarvex_dir})
      message(FATAL_ERROR "${_tarvex_header} not found in /usr/include "
                          "(Debian: apt-get install libcli11-dev nlohmann-json3-dev)")
    endif()
    if(NOT EXISTS "${_tarvex_host_headers}/${_tarvex_dir}")
      file(CREATE_LINK "${_tarvex_found_${_tarvex_dir}}/${_tarvex_dir}"
           "${_tarvex_host_headers}/${_tarvex_dir}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(tarvex_header_libraries SYSTEM INTERFACE "${_tarvex_host_headers}")
else()
  find_package(CLI11 2.1 REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  target_link_libraries(tarvex_header_libraries INTERFACE CLI11::CLI11 nlohmann_json::nlohmann_json)
endif()
