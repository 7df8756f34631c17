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
