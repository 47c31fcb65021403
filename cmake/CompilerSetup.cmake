# Compiler launcher, warnings and sanitizers shared by every target.

find_program(QUORIX_CCACHE ccache)
if(QUORIX_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUORIX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${QUORIX_CCACHE})
endif()

add_library(quorix_warnings INTERFACE)
target_compile_options(quorix_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<BOOL:${QUORIX_WARNINGS_AS_ERRORS}>:-Werror>
  # GCC 12 reports std::variant / std::optional members as "maybe
  # uninitialized" at -O2 and above where they cannot be (GCC bug 105562).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)

option(QUORIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUORIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
