# One static library per layer: platform < config < secure < link < engine < interface, with the
# device side (device/, sim/) beside them, and the wire protocol (wire/) beneath both: the one
# thing the device side shares with the library. Each layer's headers are
# reached through an include root of its own that holds only that layer's folder, so a file sees
# the headers of the layers it links and no others: an include of a higher layer does not build.
#
#   tarvex_add_layer(<target> <folder> [SOURCE_DIR <dir>] [ROOT <name>])
#
# creates <target> with the include root ${CMAKE_BINARY_DIR}/layers/<name> (by default
# <folder>), in which <folder> links to the sources (SOURCE_DIR, by default the calling
# directory). <folder> may have several parts (platform/tcp), so that includes name the layer
# the headers belong to. Where the file system cannot make the link, the root is the folder that
# holds <folder> in the sources instead: the build still works, only the check is lost.
function(tarvex_add_layer target folder)
  cmake_parse_arguments(ARG "" "SOURCE_DIR;ROOT" "" ${ARGN})
  if(NOT ARG_SOURCE_DIR)
    set(ARG_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(NOT ARG_ROOT)
    set(ARG_ROOT "${folder}")
  endif()
  set(root "${CMAKE_BINARY_DIR}/layers/${ARG_ROOT}")
  set(link "${root}/${folder}")
  get_filename_component(link_parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${link_parent}")
  if(IS_SYMLINK "${link}")
    # A build tree from before a folder moved keeps a link to where it was.
    file(READ_SYMLINK "${link}" linked_to)
    if(NOT linked_to STREQUAL ARG_SOURCE_DIR)
      file(REMOVE "${link}")
    endif()
  endif()
  if(NOT IS_SYMLINK "${link}")
    file(CREATE_LINK "${ARG_SOURCE_DIR}" "${link}" RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      # The sources' folder less the parts of <folder>.
      set(root "${ARG_SOURCE_DIR}")
      string(REPLACE "/" ";" parts "${folder}")
      foreach(part IN LISTS parts)
        get_filename_component(root "${root}" DIRECTORY)
      endforeach()
    endif()
  endif()
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC tarvex_warnings)
endfunction()
