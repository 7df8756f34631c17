add_library(tarvex_warnings INTERFACE)
if(MSVC)
  target_compile_options(tarvex_warnings INTERFACE /W4 /WX)
else()
  target_compile_options(tarvex_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wformat=2 -Werror)
endif()
