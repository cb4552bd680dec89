# The whole Linux build once more with UBSan (every undefined-behaviour check,
# none recoverable), as a project of its own in this build tree, and its test
# suite run as one test. The nested build leaves out the checker forms.
include(ExternalProject)
set(ubsan_build ${CMAKE_CURRENT_BINARY_DIR}/ubsan)
set(ubsan_flags "-m32 -fsanitize=undefined -fno-sanitize-recover=undefined")
ExternalProject_Add(ubsan_suite_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${ubsan_build}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-i386.cmake
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DVELLUM_CHECKER_BUILDS=OFF
    "-DCMAKE_C_FLAGS=${ubsan_flags}"
    "-DCMAKE_CXX_FLAGS=${ubsan_flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${ubsan_flags}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${ubsan_flags}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${ubsan_flags}"
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

set(VELLUM_UBSAN_JOBS 4 CACHE STRING "Tests the UBSan suite runs at once")
add_test(NAME ubsan.suite
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${ubsan_build} --output-on-failure -j ${VELLUM_UBSAN_JOBS}
    --timeout 900)
set_tests_properties(ubsan.suite PROPERTIES LABELS "ubsan;no_memcheck" TIMEOUT 1800
  PROCESSORS ${VELLUM_UBSAN_JOBS} ENVIRONMENT UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
