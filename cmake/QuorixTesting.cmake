# Test registration helpers. Every test executable is registered with CTest
# under one of the labels unit, ui, e2e, windows (and fuzz, bench for the
# hand-run suites, which scripts/test leaves out).

if(QUORIX_QT_FREE_ONLY)
  # Cross builds take GoogleTest from the Debian source package so that it is
  # compiled with the same MinGW toolchain as the code under test.
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(QUORIX_GTEST_LIBS gtest gmock gtest_main)
else()
  find_package(GTest REQUIRED)
  set(QUORIX_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
endif()

# Sanitized code runs a few times slower, and suites that start processes
# and servers slower still; their time limits grow with it.
if(QUORIX_SANITIZE)
  set(QUORIX_TEST_TIMEOUT_FACTOR 4)
else()
  set(QUORIX_TEST_TIMEOUT_FACTOR 1)
endif()

# quorix_add_gtest(name LABEL label SOURCES ... LIBS ...)
# A Qt-free GoogleTest executable. In the MinGW build it runs under Wine
# through CMAKE_CROSSCOMPILING_EMULATOR and carries the label "windows".
function(quorix_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${QUORIX_GTEST_LIBS} quorix_warnings)
  set(label ${ARG_LABEL})
  if(QUORIX_QT_FREE_ONLY)
    set(label windows)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${QUORIX_TEST_TIMEOUT_FACTOR}")
  set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# quorix_add_qttest(name LABEL label SOURCES ... LIBS ...)
# A Qt Test executable; windows are drawn with the offscreen platform.
function(quorix_add_qttest name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test quorix_warnings)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${QUORIX_TEST_TIMEOUT_FACTOR}")
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
endfunction()
