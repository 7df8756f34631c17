# The firmware preset's tests of tarvex-device.elf: what is linked into it and what it needs
# (label firmware), that it boots in QEMU and answers on its serial line, and that the library
# works against it through tarvex-sim's relay (label qemu).
set(TARVEX_FLASH_BUDGET 32768 CACHE STRING "Most flash bytes the device image may take")
set(TARVEX_RAM_BUDGET 8192 CACHE STRING "Most RAM bytes the device image may take, stack included")

add_test(NAME firmware_image_check
  COMMAND "${CMAKE_COMMAND}"
          "-DELF=$<TARGET_FILE:tarvex-device>" "-DMAP=${_tarvex_map}"
          "-DBIN=$<TARGET_FILE_DIR:tarvex-device>/tarvex-device.bin"
          "-DHEX=$<TARGET_FILE_DIR:tarvex-device>/tarvex-device.hex"
          "-DNM=${TARVEX_ARM_NM}" "-DSIZE=${TARVEX_ARM_SIZE}"
          "-DFLASH_BUDGET=${TARVEX_FLASH_BUDGET}" "-DRAM_BUDGET=${TARVEX_RAM_BUDGET}"
          -P "${CMAKE_CURRENT_LIST_DIR}/check_firmware_image.cmake")
set_tests_properties(firmware_image_check PROPERTIES LABELS firmware TIMEOUT 60)

find_program(TARVEX_PYTHON3 python3 REQUIRED)
add_test(NAME firmware_boots_in_qemu
  COMMAND "${TARVEX_PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/firmware_boot.py"
          "$<TARGET_FILE:tarvex-device>")
set_tests_properties(firmware_boots_in_qemu PROPERTIES LABELS qemu TIMEOUT 120)

# The host's side of the end-to-end test comes from a host build (this one cross-compiles):
# tarvex-sim and the library, which scripts/test firmware builds in build/dev first.
set(TARVEX_HOST_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/dev" CACHE PATH
    "Host build with tarvex-sim and the library, for the firmware's end-to-end test")
add_test(NAME firmware_library_e2e
  COMMAND "${TARVEX_PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/firmware_library_e2e.py"
          "$<TARGET_FILE:tarvex-device>" "${TARVEX_HOST_BUILD_DIR}")
set_tests_properties(firmware_library_e2e PROPERTIES LABELS qemu TIMEOUT 180)

# A test image: the same firmware with a vehicle that sets a trouble code and reads one
# identifier slowly, for the services' timeline in QEMU.
set(_tarvex_stm32_dir "${PROJECT_SOURCE_DIR}/device/stm32")
add_executable(tarvex-device-misfire
  "${_tarvex_stm32_dir}/startup.cpp" "${_tarvex_stm32_dir}/board.cpp"
  "${_tarvex_stm32_dir}/main.cpp" "${CMAKE_CURRENT_LIST_DIR}/misfire_setup.cpp")
target_link_libraries(tarvex-device-misfire PRIVATE tarvex_device_core tarvex_device_crypto
                                                    tarvex_wire)
target_link_options(tarvex-device-misfire PRIVATE "-T${_tarvex_linker_script}")
set_target_properties(tarvex-device-misfire PROPERTIES SUFFIX ".elf"
                                                       LINK_DEPENDS "${_tarvex_linker_script}")
add_test(NAME firmware_services_in_qemu
  COMMAND "${TARVEX_PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/firmware_services.py"
          "$<TARGET_FILE:tarvex-device-misfire>")
set_tests_properties(firmware_services_in_qemu PROPERTIES LABELS qemu TIMEOUT 180)
