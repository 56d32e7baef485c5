# Shared settings for the project's own targets: strict warnings, one test helper.

function(trevalon_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  trevalon_sanitizer_warnings(${target})
endfunction()

# trevalon_library(<target> SOURCES ... DEPS ...)
# A static library with include/ as its public headers.
function(trevalon_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  trevalon_strict(${target})
endfunction()

# trevalon_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s] [SERIAL])
# A GoogleTest executable whose cases are registered one by one with CTest. SERIAL cases
# measure real time (pacing, scheduled starts) and run alone, never beside other tests.
function(trevalon_test name)
  if(NOT TREVALON_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  trevalon_strict(${name})
  set(properties TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# trevalon_runs_the_binary(<test>): a test that starts the real program (target trevalon):
# where it is, where artefacts go, built before the test.
function(trevalon_runs_the_binary test)
  if(TREVALON_BUILD_TESTS)
    target_compile_definitions(${test} PRIVATE
      TREVALON_BINARY="$<TARGET_FILE:trevalon>" TREVALON_BUILD_DIR="${PROJECT_BINARY_DIR}")
    add_dependencies(${test} trevalon)
  endif()
endfunction()
