# Helpers for test directories.
#
#   vellum_add_gtest(NAME name SOURCES files... [LIBRARIES libs...])
# builds a GoogleTest program (Linux build) linked with gtest_main and the
# given libraries (for example VellumNew_static, or vellum_core objects with a
# simulated platform), and registers each of its tests with CTest.
function(vellum_add_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LIBRARIES")
  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  vellum_warnings(${arg_NAME})
  gtest_discover_tests(${arg_NAME} TEST_PREFIX "${arg_NAME}." DISCOVERY_TIMEOUT 60)
endfunction()
