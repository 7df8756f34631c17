# Runs `nm -D --defined-only` on the built library and fails unless the dynamic symbol table
# defines exactly the fourteen J2534 functions.
# Usage: cmake -DLIBRARY=<path> -DNM=<nm> -P check_exports.cmake
set(expected
  PassThruClose PassThruConnect PassThruDisconnect PassThruGetLastError PassThruIoctl
  PassThruOpen PassThruReadMsgs PassThruReadVersion PassThruSetProgrammingVoltage
  PassThruStartMsgFilter PassThruStartPeriodicMsg PassThruStopMsgFilter PassThruStopPeriodicMsg
  PassThruWriteMsgs)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE table
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(found "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the version node of the version script is not a function.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ ]+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND found "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${found}")
