# The warnings every target of ours is built with. They are errors only when
# TARVEX_WARNINGS_AS_ERRORS is on, as the presets have it: a user's own build with another
# compiler version must not fail on a warning that compiler adds.
option(TARVEX_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(tarvex_warnings INTERFACE)
if(MSVC)
  target_compile_options(tarvex_warnings INTERFACE /W4 $<$<BOOL:${TARVEX_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(tarvex_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wformat=2
    $<$<BOOL:${TARVEX_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
