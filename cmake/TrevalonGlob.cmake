# trevalon_glob_library(<target> DEPS ...): a library of every src/*.cpp and src/<part>/*.cpp of
# the folder, and one test executable per tests/*_test.cpp and tests/<part>/*_test.cpp, so that
# each file can be added without editing here. A test is named after its file alone, so test
# files keep different names across parts. Cases in a *_serial_test.cpp measure real time and
# run alone. THREADED names the test files (without .cpp, or ALL) that drive the library's
# threads: they get the ctest label "threads", which the ThreadSanitizer run selects.
function(trevalon_glob_library target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;TEST_DEPS;THREADED" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/src/*/*.cpp)
  if(sources)
    trevalon_library(${target} SOURCES ${sources} DEPS ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/*/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    set(serial)
    if(name MATCHES "_serial_test$")
      set(serial SERIAL)
    endif()
    set(labels)
    if("ALL" IN_LIST ARG_THREADED OR name IN_LIST ARG_THREADED)
      set(labels LABELS threads)
    endif()
    trevalon_test(${target}_${name} SOURCES ${test} DEPS ${target} ${ARG_TEST_DEPS}
                  TIMEOUT ${ARG_TIMEOUT} ${serial} ${labels})
  endforeach()
endfunction()
