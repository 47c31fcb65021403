# Test registration helpers. Every test executable is registered with CTest
# under one of the labels unit, ui, e2e, windows (and fuzz, bench for the
# hand-run suites, which scripts/test leaves out).

# Qt Test suites need Qt's Test module, which Qt for Windows lacks: the MinGW
# build runs GoogleTest suites only, with or without the Qt program.
if(NOT QUORIX_QT_FREE_ONLY AND NOT (CMAKE_CROSSCOMPILING AND WIN32))
  set(QUORIX_QT_TESTS ON)
else()
  set(QUORIX_QT_TESTS OFF)
endif()

if(CMAKE_CROSSCOMPILING)
  # Cross builds take GoogleTest from the Debian source package so that it is
  # compiled with the same MinGW toolchain as the code under test.
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(_quorix_gtest gtest gmock)
else()
  find_package(GTest REQUIRED)
  set(_quorix_gtest GTest::gtest GTest::gmock)
endif()
# Our own entry instead of gtest_main: it tells a skip from a pass.
if(NOT TARGET quorix_gtest_main)
  add_library(quorix_gtest_main STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/support/gtest_main.cpp)
  target_link_libraries(quorix_gtest_main PUBLIC ${_quorix_gtest})
endif()
set(QUORIX_GTEST_LIBS ${_quorix_gtest} quorix_gtest_main)

# quorix_test_reports_skips(name...): CTest counts a test that skipped
# something as skipped, not passed (each runner exits 0 on a skip):
# GoogleTest suites exit 77 (tests/support/gtest_main.cpp); a Qt Test run
# and a unittest run are recognised by their closing line, which says
# skipped only when nothing failed. scripts/test then fails on any skip
# that tests/expected_skips.txt does not list.
set(QUORIX_SKIP_PATTERNS
  "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped"
  "OK \\(skipped=[0-9]+\\)")
function(quorix_test_reports_skips)
  foreach(name IN LISTS ARGN)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77
      SKIP_REGULAR_EXPRESSION "${QUORIX_SKIP_PATTERNS}")
  endforeach()
endfunction()

# Sanitized code runs a few times slower, and suites that start processes
# and servers slower still; their time limits grow with it.
if(QUORIX_SANITIZE)
  set(QUORIX_TEST_TIMEOUT_FACTOR 4)
else()
  set(QUORIX_TEST_TIMEOUT_FACTOR 1)
endif()

# End-to-end tests (label e2e) run before the secret scan searches what
# they printed and left behind (tests/e2e): they take part in its fixture.
# Each notes the secrets its demo service issued under its own name there.
function(quorix_before_secret_scan name label)
  if(label STREQUAL "e2e")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED e2e_artifacts)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "QUORIX_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts" "QUORIX_E2E_TEST=${name}")
  endif()
endfunction()

# quorix_add_gtest(name LABEL label SOURCES ... LIBS ...)
# A Qt-free GoogleTest executable. In the MinGW build it runs under Wine
# through CMAKE_CROSSCOMPILING_EMULATOR and carries the label "windows".
function(quorix_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${QUORIX_GTEST_LIBS} quorix_warnings)
  set(label ${ARG_LABEL})
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(label windows)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${QUORIX_TEST_TIMEOUT_FACTOR}")
  set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT ${ARG_TIMEOUT})
  quorix_test_reports_skips(${name})
  quorix_before_secret_scan(${name} ${label})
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
  quorix_test_reports_skips(${name})
  quorix_before_secret_scan(${name} ${ARG_LABEL})
endfunction()

# quorix_add_fuzzer(name SOURCES ... [LIBS ...] [INCLUDES ...] [DICT file])
# A libFuzzer target, built only by clang (libFuzzer ships with it; other
# compilers skip the call). The harness and the product sources it needs are
# compiled with -fsanitize=fuzzer,address,undefined, and any UBSan finding
# stops the run like a crash. Its checked-in seeds are seeds/<name>/ beside
# the harness and are only read; new inputs go to <build>/<name>/corpus.
# ctest runs it briefly under label fuzz only; scripts/fuzz-short and
# scripts/fuzz-long find every target through <build>/fuzz_targets.txt.
function(quorix_add_fuzzer name)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(ARG "" "DICT" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set(sanitizers -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE ${sanitizers} -fno-omit-frame-pointer -g)
  target_link_options(${name} PRIVATE ${sanitizers})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorix_warnings)

  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
  set(corpus ${CMAKE_BINARY_DIR}/${name}/corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(dict_option "")
  set(dict "-")
  if(ARG_DICT)
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT})
    set(dict_option -dict=${dict})
  endif()
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=20 -timeout=10 -rss_limit_mb=2048 ${dict_option} ${corpus} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  set_property(GLOBAL APPEND PROPERTY QUORIX_FUZZERS ${name})
  set_property(GLOBAL APPEND PROPERTY QUORIX_FUZZER_LINES "${name}\t$<TARGET_FILE:${name}>\t${seeds}\t${dict}")
endfunction()

# Call once, after every quorix_add_fuzzer: writes <build>/fuzz_targets.txt
# (name, program, seeds folder, dictionary or "-", tab-separated, one target
# a line) and the target quorix_fuzzers that builds them all.
function(quorix_finish_fuzzers)
  get_property(names GLOBAL PROPERTY QUORIX_FUZZERS)
  get_property(lines GLOBAL PROPERTY QUORIX_FUZZER_LINES)
  if(NOT names)
    return()
  endif()
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${text}\n")
  add_custom_target(quorix_fuzzers DEPENDS ${names})
endfunction()

# quorix_test_file(target NAME file [NAME file ...])
# Defines NAME as the path of `file` (a file of the build tree, generator
# expressions allowed) relative to the build tree's root; the test reads it
# with quorix::testing::BuildTreePath (tests/support/build_tree_path.h). The
# compiled text then names no folder of this checkout, and a clone at
# another path hits the compiler cache.
function(quorix_test_file target)
  # For "tests/support/build_tree_path.h".
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name file)
    target_compile_definitions(${target} PRIVATE
      ${name}="$<PATH:RELATIVE_PATH,${file},${CMAKE_BINARY_DIR}>")
  endwhile()
endfunction()
