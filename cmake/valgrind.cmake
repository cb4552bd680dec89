# Memory-checker builds.
#   VELLUM_VALGRIND: compile valgrind client requests into the entry points,
#     so that memcheck reports a host's use after free, overflow into the next
#     chunk's header and leaked blocks, and helgrind or DRD see the heap lock.
#   VELLUM_CHECKER_BUILDS: let the test tree build and run the extra checker
#     forms (the valgrind-marked test hosts, the UBSan build of the suite, the
#     fuzzer); a nested checker build turns it off for itself.
option(VELLUM_VALGRIND "Mark heap blocks and the heap lock for valgrind's tools" OFF)
option(VELLUM_CHECKER_BUILDS "Build and run the memory-checker and fuzzing forms of the tests" ON)

# Compiles the client requests into a target built from the entry sources.
function(vellum_valgrind_requests target)
  find_path(VELLUM_VALGRIND_INCLUDE_DIR valgrind/memcheck.h)
  if(NOT VELLUM_VALGRIND_INCLUDE_DIR)
    message(FATAL_ERROR "valgrind/memcheck.h not found: install valgrind")
  endif()
  target_compile_definitions(${target} PRIVATE VELLUM_VALGRIND)
  target_include_directories(${target} SYSTEM PRIVATE ${VELLUM_VALGRIND_INCLUDE_DIR})
endfunction()

if(VELLUM_VALGRIND AND NOT WIN32)
  vellum_valgrind_requests(vellum_core)
  vellum_valgrind_requests(vellum_core_16)
  vellum_valgrind_requests(vellum_core_preload)
endif()
