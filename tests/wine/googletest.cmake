# GoogleTest for the cross builds, compiled from the sources of Debian's googletest package (no
# prebuilt GoogleTest exists for the MinGW targets). Provides GTest::gtest and GTest::gtest_main.
set(TARVEX_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources for cross builds (Debian: package googletest)")
if(NOT EXISTS "${TARVEX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest sources not found in ${TARVEX_GOOGLETEST_SOURCE_DIR} "
                      "(install the googletest package or set TARVEX_GOOGLETEST_SOURCE_DIR)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${TARVEX_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL
                 SYSTEM)
