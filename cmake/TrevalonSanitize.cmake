# -DTREVALON_SANITIZE=address,undefined (or thread): every target of the tree, tests and
# fixtures included, built and linked with those sanitizers.
set(TREVALON_SANITIZE "" CACHE STRING
    "Sanitizers for the whole tree: empty, address,undefined or thread")

if(TREVALON_SANITIZE)
  if(TREVALON_SANITIZE MATCHES "thread" AND TREVALON_SANITIZE MATCHES "address")
    message(FATAL_ERROR "TREVALON_SANITIZE : thread ne se combine pas avec address")
  endif()
  # Line tables are enough for the reports' stacks, and much cheaper to build than full -g.
  add_compile_options(-fsanitize=${TREVALON_SANITIZE} -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=${TREVALON_SANITIZE})
  if(TREVALON_SANITIZE MATCHES "undefined")
    # A finding fails the test instead of scrolling past.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# Sanitizer instrumentation makes GCC see uninitialised paths inside libstdc++ (<regex>) that
# are not there; the warning stays an error in the normal builds.
function(trevalon_sanitizer_warnings target)
  if(TREVALON_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()
