# The allocator's objects once more, with the valgrind client requests.
get_target_property(core_sources vellum_core SOURCES)
add_library(vellum_core_valgrind OBJECT ${core_sources})
target_include_directories(vellum_core_valgrind PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vellum_core_valgrind PUBLIC VELLUMNEW_BUILDING)
vellum_library_flags(vellum_core_valgrind)
vellum_warnings(vellum_core_valgrind)
vellum_valgrind_requests(vellum_core_valgrind)

set(memcheck_options --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
  --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/gtest.supp)

# Memcheck catches each misuse in a small host, and stays quiet in the control.
add_executable(memcheck_host memcheck_host.cpp
  $<TARGET_OBJECTS:vellum_core_valgrind> $<TARGET_OBJECTS:vellum_platform>)
target_include_directories(memcheck_host PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(memcheck_host PRIVATE -O0)
vellum_warnings(memcheck_host)
foreach(case IN ITEMS use_after_free overflow_into_next_header write_into_own_header double_free leak clean)
  add_test(NAME memcheck.catches_${case}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/expect_memcheck.sh ${VELLUM_VALGRIND_PROGRAM}
      $<TARGET_FILE:memcheck_host> ${case} ${CMAKE_CURRENT_BINARY_DIR}/${case}.log)
  set_tests_properties(memcheck.catches_${case} PROPERTIES LABELS "memcheck;no_memcheck" TIMEOUT 120)
endforeach()

# The stress program over the marked heap: a well-behaved host, so memcheck
# finds nothing; helgrind sees the heap lock as a mutex (unmarked, it reports
# every heap access as a race) and finds no race.
find_package(Threads REQUIRED)
add_executable(stress_valgrind ${PROJECT_SOURCE_DIR}/tests/stress/stress.cpp
  ${PROJECT_SOURCE_DIR}/tests/stress/stress_walk_check.cpp
  $<TARGET_OBJECTS:vellum_core_valgrind> $<TARGET_OBJECTS:vellum_platform>)
target_include_directories(stress_valgrind PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(stress_valgrind PRIVATE Threads::Threads)
vellum_warnings(stress_valgrind)
vellum_valgrind_requests(stress_valgrind)
set(stress_short --threads 4 --ops 20000 --walk-every 1000 --max-size 1048576 --fail-on-refusal)
add_test(NAME memcheck.stress COMMAND ${VELLUM_VALGRIND_PROGRAM} --tool=memcheck ${memcheck_options}
  $<TARGET_FILE:stress_valgrind> ${stress_short})
add_test(NAME helgrind.stress COMMAND ${VELLUM_VALGRIND_PROGRAM} --tool=helgrind --error-exitcode=99
  $<TARGET_FILE:stress_valgrind> ${stress_short})
set_tests_properties(memcheck.stress helgrind.stress PROPERTIES
  LABELS "memcheck;no_memcheck" TIMEOUT 600)

# The GoogleTest programs under memcheck, added once every test folder has
# been read. Programs that measure the process's own address space or replace
# malloc are left out: valgrind changes both. VELLUM_MEMCHECK_FULL runs every
# test of the chosen programs and the whole fault sweep.
option(VELLUM_MEMCHECK_FULL "Run the long form of the suite under memcheck" OFF)
set_property(GLOBAL PROPERTY vellum_memcheck_options ${memcheck_options})
function(vellum_add_memcheck_suite)
  get_property(options GLOBAL PROPERTY vellum_memcheck_options)
  set(programs heap_tests sim_test heap_entry_test heap_lock_test pages_test end_to_end_tests fault_sweep
    heap_statistics_test product_statistics_test)
  set(end_to_end_tests_filter
    "-end_to_end.a_release_that_trims_gives_its_pages_back:end_to_end.a_released_mapped_chunk_leaves_the_address_space")
  set(fault_sweep_depth 1000)
  if(NOT VELLUM_MEMCHECK_FULL)
    string(APPEND end_to_end_tests_filter ":end_to_end.a_mixed_workload_keeps_every_byte")
    set(fault_sweep_filter "*open_*:*no_break*")
    set(fault_sweep_depth 2)
  endif()
  foreach(program IN LISTS programs)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(arguments)
    if(DEFINED ${program}_filter)
      set(arguments --gtest_filter=${${program}_filter})
    endif()
    add_test(NAME memcheck.suite.${program}
      COMMAND ${VELLUM_VALGRIND_PROGRAM} --tool=memcheck ${options} $<TARGET_FILE:${program}> ${arguments})
    set_tests_properties(memcheck.suite.${program} PROPERTIES
      LABELS "memcheck;no_memcheck" TIMEOUT 1800 ENVIRONMENT VELLUM_FAULT_SWEEP_DEPTH=${fault_sweep_depth})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}/tests CALL vellum_add_memcheck_suite)
