# Checks the export table of a built Tarvex_Vehicle_Speed.dll:
#   cmake -DDLL=... -DOBJDUMP=... -DNM=... -DSTDCALL=ON|OFF -P check_exports.cmake
# - exactly the fourteen J2534-1 functions are exported, under their plain names;
# - the DLL imports no MinGW runtime DLL (libstdc++, libgcc and winpthread are linked in);
# - with STDCALL (32-bit), each function is __stdcall with the J2534-1 argument size in bytes.

# name:argument bytes, as J2534-1 declares the functions for 32-bit Windows.
set(expected
  PassThruOpen:8 PassThruClose:4 PassThruConnect:20 PassThruDisconnect:4 PassThruReadMsgs:16
  PassThruWriteMsgs:16 PassThruStartPeriodicMsg:16 PassThruStopPeriodicMsg:8
  PassThruStartMsgFilter:24 PassThruStopMsgFilter:8 PassThruSetProgrammingVoltage:12
  PassThruReadVersion:16 PassThruGetLastError:4 PassThruIoctl:16)

foreach(var DLL OBJDUMP NM)
  if(NOT ${var})
    message(FATAL_ERROR "check_exports: ${var} not given")
  endif()
endforeach()
if(NOT EXISTS "${DLL}")
  message(FATAL_ERROR "check_exports: ${DLL} does not exist (build it first)")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_exports: ${OBJDUMP} -p failed (${rc})")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(exported "")
set(imported "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^[\t ]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names OFF)
  endif()
  if(line MATCHES "^[\t ]*DLL Name: (.+)$")
    list(APPEND imported "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(wanted "")
foreach(entry IN LISTS expected)
  string(REGEX REPLACE ":.*" "" name "${entry}")
  list(APPEND wanted "${name}")
endforeach()
list(SORT wanted)
list(SORT exported)
if(NOT exported STREQUAL wanted)
  message(FATAL_ERROR "check_exports: export table of ${DLL}\n  is:   ${exported}\n"
                      "  want: ${wanted}")
endif()

foreach(dll IN LISTS imported)
  if(dll MATCHES "^(libstdc\\+\\+|libgcc|libwinpthread)")
    message(FATAL_ERROR "check_exports: ${DLL} needs the MinGW runtime DLL ${dll}")
  endif()
endforeach()

if(STDCALL)
  execute_process(COMMAND "${NM}" "${DLL}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_exports: ${NM} failed (${rc})")
  endif()
  foreach(entry IN LISTS expected)
    string(REPLACE ":" "@" decorated "${entry}")
    if(NOT symbols MATCHES " T _${decorated}\n")
      message(FATAL_ERROR "check_exports: ${DLL} has no __stdcall _${decorated}")
    endif()
  endforeach()
endif()

list(LENGTH exported count)
message(STATUS "check_exports: ${DLL}: ${count} exports; imports ${imported}")
