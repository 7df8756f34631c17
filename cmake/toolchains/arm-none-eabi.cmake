# The firmware image (preset firmware): GNU Arm Embedded (Debian: gcc-arm-none-eabi with
# libnewlib-arm-none-eabi and libstdc++-arm-none-eabi-newlib) for the STM32F405's Cortex-M4F.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy of the firmware toolchain")
set(TARVEX_ARM_SIZE arm-none-eabi-size CACHE FILEPATH "size of the firmware toolchain")
set(TARVEX_ARM_NM arm-none-eabi-nm CACHE FILEPATH "nm of the firmware toolchain")

# Test programs of CMake's compiler checks cannot link without a startup and linker script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_tarvex_cpu "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
set(CMAKE_C_FLAGS_INIT "${_tarvex_cpu} -ffunction-sections -fdata-sections")
# No exceptions, no RTTI, and nothing that needs the C++ runtime's guards or exit handlers.
set(CMAKE_CXX_FLAGS_INIT "${_tarvex_cpu} -ffunction-sections -fdata-sections -fno-exceptions \
-fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
# newlib-nano for memcpy and friends; no crt0, the image has its own startup.
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tarvex_cpu} --specs=nano.specs -nostartfiles -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
