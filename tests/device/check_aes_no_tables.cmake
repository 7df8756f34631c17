# Checks the compiled AES for what a table lookup needs: a table in the object (a data symbol,
# or read-only data its code points at). Without one, the only memory the code can index is the
# caller's buffers and its own stack, at the positions the layout fixes; the source argues the
# rest (no secret-dependent branch or index). Run as a script:
#   cmake -DOBJECTS=... -DOBJDUMP=... -P this
# OBJECTS is the list of a library's object files; the one compiled from aes128.cpp is checked.
foreach(_var OBJECTS OBJDUMP)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "check_aes_no_tables: ${_var} not given")
  endif()
endforeach()
set(_object "")
foreach(_candidate IN LISTS OBJECTS)
  if(_candidate MATCHES "aes128\\.cpp\\.(o|obj)$")
    set(_object "${_candidate}")
  endif()
endforeach()
if(NOT _object OR NOT EXISTS "${_object}")
  message(FATAL_ERROR "check_aes_no_tables: no AES object among ${OBJECTS}")
endif()

# The lines `objdump FLAGS...` prints for the object.
function(_objdump_lines _out)
  execute_process(COMMAND "${OBJDUMP}" ${ARGN} "${_object}" OUTPUT_VARIABLE _dump
                  RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${ARGN} failed on ${_object}")
  endif()
  string(REPLACE "\n" ";" _dump "${_dump}")
  set(${_out} "${_dump}" PARENT_SCOPE)
endfunction()

# Data of any kind: a section of read-only, initialised or zeroed data that is not empty, or a
# symbol of a data object. Pools of merged constants (.rodata.cst*) are let through: they hold
# only the fixed values that vector code loads whole, each from its own address.
_objdump_lines(_lines -h -t)
set(_tables "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^ *[0-9]+ +(\\.(rodata|data|bss|sdata|sbss)[^ ]*) +([0-9a-fA-F]+) ")
    set(_section "${CMAKE_MATCH_1}")
    set(_size "${CMAKE_MATCH_3}")
    if(NOT _section MATCHES "^\\.rodata\\.cst[0-9]+$" AND NOT _size MATCHES "^0+$")
      list(APPEND _tables "section ${_section}")
    endif()
  elseif(_line MATCHES "^[0-9a-fA-F]+ (.......) ")
    # The seven flag characters of a symbol; O marks a data object.
    if(CMAKE_MATCH_1 MATCHES "O")
      list(APPEND _tables "object ${_line}")
    endif()
  endif()
endforeach()
if(_tables)
  list(JOIN _tables ", " _list)
  message(FATAL_ERROR "the AES object holds data a lookup could index: ${_list}")
endif()

# Code that refers to a data section other than those pools: a table's address.
_objdump_lines(_lines -r)
set(_references "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "[ \t](\\.(rodata|data|bss|sdata|sbss)[^ \t]*)")
    if(NOT CMAKE_MATCH_1 MATCHES "^\\.rodata\\.cst[0-9]+")
      list(APPEND _references "${_line}")
    endif()
  endif()
endforeach()
if(_references)
  list(JOIN _references "\n" _list)
  message(FATAL_ERROR "the AES code refers to data:\n${_list}")
endif()
message(STATUS "${_object}: no table and no reference to data")
