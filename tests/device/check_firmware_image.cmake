# Checks the device image: no heap, no exception handling, no C++ runtime support it cannot
# use, and flash and RAM within budget. Run as a script:
#   cmake -DELF=... -DMAP=... -DBIN=... -DHEX=... -DNM=... -DSIZE=... -DFLASH_BUDGET=...
#         -DRAM_BUDGET=... -P this
foreach(_var ELF MAP BIN HEX NM SIZE FLASH_BUDGET RAM_BUDGET)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_firmware_image: ${_var} not given")
  endif()
endforeach()
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "no map file at ${MAP}")
endif()

# The symbols the image holds, defined ones only: an undefined weak reference takes no code.
execute_process(COMMAND "${NM}" --defined-only "${ELF}" OUTPUT_VARIABLE _symbols
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ELF}")
endif()
set(_forbidden "")
string(REPLACE "\n" ";" _lines "${_symbols}")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" _name "${_line}")
  # The heap (malloc, free, _sbrk and newlib's reentrant forms), operator new and delete,
  # exception handling and unwinding, RTTI, static guards and exit handlers, printf.
  if(_name MATCHES "^_?(malloc|free|calloc|realloc)(_r)?$|^_sbrk(_r)?$|^_Znw|^_Zdl|^_Zna|^_Zda|^__cxa_|^_Unwind_|^__gxx_personality|^__aeabi_unwind|^_ZTI|^_ZTS|^__gnu_unwind|^_?v?[sf]?n?printf(_r)?$|^_printf_|^_svfprintf|^atexit$|^__register_exitproc")
    list(APPEND _forbidden "${_name}")
  endif()
endforeach()
if(_forbidden)
  list(JOIN _forbidden ", " _list)
  message(FATAL_ERROR "the device image links code it must not hold: ${_list}")
endif()

# The map file's first part names each archive member the linker pulled in, and why.
file(READ "${MAP}" _map)
string(FIND "${_map}" "Discarded input sections" _end)
if(_end GREATER 0)
  string(SUBSTRING "${_map}" 0 ${_end} _map)
endif()
string(REGEX MATCHALL "[^\n]*\\([^)\n]*(malloc|free|sbrk|unwind|eh_|cxa_)[^)\n]*\\)" _pulled "${_map}")
if(_pulled)
  list(JOIN _pulled "\n" _list)
  message(FATAL_ERROR "the device image pulls in heap or unwinding code:\n${_list}")
endif()

# Flash: text and initialised data; RAM: initialised data, zeroed data and the stack section.
execute_process(COMMAND "${SIZE}" -A "${ELF}" OUTPUT_VARIABLE _sections RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${SIZE} failed on ${ELF}")
endif()
if(_sections MATCHES "\n\\.ARM\\.exidx +[1-9]")
  message(FATAL_ERROR "the device image holds unwind tables (.ARM.exidx)")
endif()
execute_process(COMMAND "${SIZE}" -B -d "${ELF}" OUTPUT_VARIABLE _size)
message("${_size}")
string(REGEX MATCH "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" _row "${_size}")
set(_text ${CMAKE_MATCH_1})
set(_data ${CMAKE_MATCH_2})
set(_bss ${CMAKE_MATCH_3})
math(EXPR _flash "${_text} + ${_data}")
math(EXPR _ram "${_data} + ${_bss}")
message("flash ${_flash} bytes (budget ${FLASH_BUDGET}), RAM ${_ram} bytes with the stack "
        "(budget ${RAM_BUDGET})")
if(_flash GREATER FLASH_BUDGET OR _ram GREATER RAM_BUDGET)
  message(FATAL_ERROR "the device image is over its budget")
endif()

# The raw and Intel HEX images for flashing tools: the raw one holds the flash from the vector
# table on (alignment gaps included), so it is at least the flash used and fits the budget; the
# HEX file is complete when it ends with the end-of-file record.
foreach(_file BIN HEX)
  if(NOT EXISTS "${${_file}}")
    message(FATAL_ERROR "no flashable image at ${${_file}}")
  endif()
endforeach()
file(SIZE "${BIN}" _bin_size)
if(_bin_size LESS _flash OR _bin_size GREATER FLASH_BUDGET)
  message(FATAL_ERROR "${BIN} holds ${_bin_size} bytes for an image of ${_flash} bytes of flash")
endif()
# Read as text: file(STRINGS) would turn an Intel HEX file into the bytes it describes.
file(READ "${HEX}" _hex)
if(NOT _hex MATCHES "\n:00000001FF\r?\n?$")
  message(FATAL_ERROR "${HEX} does not end with the end-of-file record")
endif()
message("flashable images: ${BIN} (${_bin_size} bytes), ${HEX}")
