# Windows programs of this build run under Wine with a prefix inside the
# build tree. CTest creates the prefix once before the first Windows test and
# stops the prefix's wineserver after the last.
set(VELLUM_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(VELLUM_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run.sh)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${VELLUM_WINE_RUN}
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELLUM_WINE_RUN})

# Adds a CTest test that runs a Windows program under Wine:
#   vellum_add_wine_test(NAME name COMMAND target [args...])
function(vellum_add_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "COMMAND")
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 300)
endfunction()

function(vellum_add_wine_fixture)
  add_test(NAME wine.prefix_init COMMAND ${VELLUM_WINE_RUN} --init)
  set_tests_properties(wine.prefix_init PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
  add_test(NAME wine.server_stop COMMAND ${VELLUM_WINE_RUN} --kill)
  set_tests_properties(wine.server_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
endfunction()

# A Windows program linked from the allocator's own objects over the Windows
# platform layer (not importing the DLL), statically, so that a test under
# Wine can reach the heap's and the lock's insides:
#   vellum_add_objects_program(NAME program SOURCES a.cpp ...)
function(vellum_add_objects_program)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES")
  add_executable(${arg_NAME} ${arg_SOURCES} $<TARGET_OBJECTS:vellum_core> $<TARGET_OBJECTS:vellum_platform>)
  target_include_directories(${arg_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${arg_NAME} PRIVATE VELLUMNEW_BUILDING __USE_MINGW_ANSI_STDIO=1)
  target_link_options(${arg_NAME} PRIVATE -static)
  vellum_warnings(${arg_NAME})
endfunction()
