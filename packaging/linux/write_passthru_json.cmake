# Runs inside `cmake --install`: writes the J2534 registration of the installed library.
# Expects TARVEX_PASSTHRU_DIR (the folder of tarvex.json: empty for ~/.passthru, relative for a
# folder in the prefix), TARVEX_LIBRARY_DIR and TARVEX_LIBRARY_NAME from the install step that
# includes it; CMAKE_INSTALL_PREFIX is the prefix of this installation.

if(IS_ABSOLUTE "${TARVEX_LIBRARY_DIR}")
  set(library "${TARVEX_LIBRARY_DIR}/${TARVEX_LIBRARY_NAME}")
else()
  set(library "${CMAKE_INSTALL_PREFIX}/${TARVEX_LIBRARY_DIR}/${TARVEX_LIBRARY_NAME}")
endif()
get_filename_component(library "${library}" ABSOLUTE)

set(folder "${TARVEX_PASSTHRU_DIR}")
if(folder STREQUAL "")
  if("$ENV{HOME}" STREQUAL "")
    message(WARNING "HOME is not set: no J2534 registration written")
    return()
  endif()
  set(folder "$ENV{HOME}/.passthru")
elseif(NOT IS_ABSOLUTE "${folder}")
  set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
endif()
# A staged installation (DESTDIR) stages the registration too; the path inside names the final
# place of the library.
set(file "$ENV{DESTDIR}${folder}/tarvex.json")

string(REPLACE "\\" "\\\\" escaped "${library}")
string(REPLACE "\"" "\\\"" escaped "${escaped}")
file(WRITE "${file}" "{
  \"NAME\": \"Tarvex Vehicle Speed\",
  \"VENDOR\": \"Tarvex\",
  \"FUNCTION_LIB\": \"${escaped}\",
  \"CAN\": true,
  \"ISO15765\": true
}
")
message(STATUS "J2534 registration: ${file}")
