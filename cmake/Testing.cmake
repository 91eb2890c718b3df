# GoogleTest: the installed one natively; built from Debian's sources for the cross build.
if(CMAKE_CROSSCOMPILING)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Built for the tests only: nothing of it belongs in `cmake --install` or the package.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # googletest's own CMake (1.11+) already defines the GTest:: aliases.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# telemetry_add_test(<name> SOURCES ... LIBS ... [PROPERTIES ...] [ALONE <Suite.Case>...]): one
# GoogleTest executable, its cases discovered at test time (so discovery under Wine runs with the
# prepared prefix, not during the build). Each ALONE case runs with no other test beside it: one that
# loads the whole machine (a storm of processes), so that the timings of others never measure it, or
# one whose own timing is the point.
function(telemetry_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES;ALONE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
    project_warnings)
  if(WIN32)
    # Test executables are console programs; only the shipped program is a GUI one.
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  set(filter "")
  if(ARG_ALONE)
    list(JOIN ARG_ALONE ":" alone)
    set(filter TEST_FILTER "-${alone}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
    PROPERTIES ${ARG_PROPERTIES})
  foreach(case IN LISTS ARG_ALONE)
    add_test(NAME ${case} COMMAND ${name} --gtest_filter=${case})
    # Passes only when the one case ran and passed: a filter that matches nothing (a renamed case)
    # would otherwise end with 0 and pass unseen.
    set_tests_properties(${case} PROPERTIES ${ARG_PROPERTIES} RUN_SERIAL TRUE
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")
  endforeach()
endfunction()
