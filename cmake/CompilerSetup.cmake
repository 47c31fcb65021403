# Compiler launcher, warnings and sanitizers shared by every target.

find_program(QUORIX_CCACHE ccache)
if(QUORIX_CCACHE)
  # Precompiled headers are cached too: ccache needs to be told that a
  # header compiled moments ago, and macros the header may not see, are
  # expected. A precompiled header's bytes differ on every compile, so its
  # users hit the cache only because the header itself comes from it.
  set(_quorix_ccache ${CMAKE_COMMAND} -E env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${QUORIX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_quorix_ccache})
  set(CMAKE_C_COMPILER_LAUNCHER ${_quorix_ccache})
endif()

add_library(quorix_warnings INTERFACE)
target_compile_options(quorix_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<BOOL:${QUORIX_WARNINGS_AS_ERRORS}>:-Werror>
  # GCC 12 reports std::variant / std::optional members as "maybe
  # uninitialized" at -O2 and above where they cannot be (GCC bug 105562).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
  # GCC 12 at -O3 sees overlapping copies inside std::string's operator+
  # that cannot happen (GCC bug 105329); Debug builds keep the warning.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>)

option(QUORIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUORIX_SANITIZE)
  # Line tables only (-g1, after the Debug build's -g): the sanitizers'
  # reports still name every function, file and line, and the tree that
  # only runs the tests builds about a tenth faster without full debug info.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

# Optimised Linux builds get the hardening Debian builds its packages with:
# the elevated VPN helper is this same program running as root.
if(NOT WIN32 AND NOT QUORIX_SANITIZE)
  set(_optimised "$<NOT:$<CONFIG:Debug>>")
  add_compile_options("$<${_optimised}:-D_FORTIFY_SOURCE=2;-fstack-protector-strong;-Wformat;-Werror=format-security>")
  add_link_options("$<${_optimised}:LINKER:-z,relro;LINKER:-z,now>")
endif()

# Trees mostly built from scratch (the test run's sanitized tree, packages,
# the Windows cross build) compile each target's sources in batches: the Qt
# and library headers are read, and their inline code compiled, once per
# batch instead of once per file, which takes about half the time. The dev
# tree keeps a unit per file so that an edit rebuilds one file.
option(QUORIX_UNITY_BUILD "Compile each target's sources in batches" OFF)
if(QUORIX_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
  # A coroutine's frame holds its locals, some of whose types live in an
  # anonymous namespace; with the source included into a batch file GCC
  # takes the frame for a header's type and warns, wrongly here.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # A batch file includes its sources by absolute path, so __FILE__ in them
  # (every test assertion) would name the checkout and a clone at another
  # path would miss the compiler cache on every batch. Paths in the tree
  # are written relative to its root instead.
  add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endif()

# What the program loads at start, linked lean (Linux): a shared library
# exports its entry point alone (its own code hidden by default, the static
# libraries in it hidden at link time) and binds its calls to itself, so
# the dynamic loader resolves fewer symbols; a library nothing refers to is
# not linked at all; the linker's cheap optimisations shrink the tables.
function(quorix_link_lean target)
  if(WIN32)
    return()
  endif()
  get_target_property(_type ${target} TYPE)
  target_link_options(${target} PRIVATE "LINKER:-O1" "LINKER:--as-needed")
  if(_type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:-Bsymbolic-functions")
  endif()
endfunction()
