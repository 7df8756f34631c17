# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCPACK=... -DVERSION=... -DC_COMPILER=... -P check_deb.cmake
# Builds the .deb of the build, unpacks it into a scratch root and checks what a user gets: the
# files in their places, the library opening the virtual vehicle from there (through the INI file
# beside it), the tools' --version, the headers compiling.
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("dpkg-deb not found: the Debian package is not checked (apt-get install dpkg)")
  return()
endif()

function(fail text)
  message(FATAL_ERROR "${text}")
endfunction()

# Runs a command; `out` gets its output, and a failure ends the check with it.
function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    fail("${command} failed (${result}):\n${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(expect_contains text part what)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    fail("${what}: '${part}' not in:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/home")
set(root "${WORK_DIR}/root")

# The package, built as `cpack` builds it; a scratch HOME shows that it writes nobody's home.
run(output "${CMAKE_COMMAND}" -E env "HOME=${WORK_DIR}/home" --unset=DESTDIR
    "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/package")
file(GLOB debs "${WORK_DIR}/package/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  fail("expected one .deb, found: ${debs}\n${output}")
endif()
run(fields "${DPKG_DEB}" --field "${debs}" Package Version Architecture)
expect_contains("${fields}" "Package: tarvex-vehicle-speed" "the package's name")
expect_contains("${fields}" "Version: ${VERSION}" "the package's version")
run(listing "${DPKG_DEB}" --contents "${debs}")
foreach(stray home/ .passthru/tarvex.json\n)
  string(FIND "${listing}" " ./${stray}" at)
  if(NOT at EQUAL -1)
    fail("the package holds ${stray}:\n${listing}")
  endif()
endforeach()
file(GLOB home_files "${WORK_DIR}/home/*" "${WORK_DIR}/home/.*")
if(home_files)
  fail("building the package wrote into HOME: ${home_files}")
endif()

run(output "${DPKG_DEB}" -x "${debs}" "${root}")

# The registration example names the library where the package puts it.
set(example "${root}/usr/share/tarvex/passthru/tarvex.json")
if(NOT EXISTS "${example}")
  fail("no ${example}")
endif()
file(READ "${example}" json)
string(JSON library GET "${json}" FUNCTION_LIB)
string(FIND "${library}" "/usr/" at)
if(NOT at EQUAL 0 OR NOT EXISTS "${root}${library}")
  fail("FUNCTION_LIB does not name the packaged library: ${library}")
endif()
get_filename_component(library_dir "${root}${library}" DIRECTORY)

foreach(file usr/bin/tarvex-scan usr/bin/tarvex-sim usr/include/tarvex/j2534.h
             usr/include/tarvex/j2534_functions.h usr/lib/udev/rules.d/70-tarvex-vehicle.rules)
  if(NOT EXISTS "${root}/${file}")
    fail("the package has no /${file}:\n${listing}")
  endif()
endforeach()
if(NOT EXISTS "${library_dir}/tarvex_vehicle.ini.template")
  fail("no INI template beside ${library}")
endif()
file(READ "${root}/usr/lib/udev/rules.d/70-tarvex-vehicle.rules" rule)
expect_contains("${rule}" "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"1001\", MODE=\"0660\", GROUP=\"plugdev\""
                "the udev rule")

# The headers as an application compiles them.
file(WRITE "${WORK_DIR}/app.c" "#include <tarvex/j2534_functions.h>\nint main(void) { return 0; }\n")
run(output "${C_COMPILER}" -fsyntax-only -I "${root}/usr/include" "${WORK_DIR}/app.c")

# The tools from the scratch root.
set(scan "${root}/usr/bin/tarvex-scan")
run(version "${scan}" --version)
expect_contains("${version}" "tarvex-scan ${VERSION}\nbuild: " "tarvex-scan --version")
run(version "${root}/usr/bin/tarvex-sim" --version)
expect_contains("${version}" "tarvex-sim ${VERSION}\nbuild: " "tarvex-sim --version")

# The packaged library opens the built-in virtual vehicle, as the INI file beside it says.
file(WRITE "${library_dir}/tarvex_vehicle.ini" "[HID]\nTransport=virtual\n")
run(versions "${scan}" --lib "${root}${library}" --version)
expect_contains("${versions}" "04.04" "the library's versions")
run(vin "${scan}" --lib "${root}${library}" vin)
expect_contains("${vin}" "TVXSM00A0RN003965" "the virtual vehicle's VIN")

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "package ok: ${debs}")
