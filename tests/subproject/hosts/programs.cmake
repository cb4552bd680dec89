# The host's own programs and tests, the same whichever way VellumNew came in:
# a program that links VellumNew::VellumNew; on Windows one that lists the
# redirect DLL among its imports (VellumNew::Redirect); and an ordinary
# program whose malloc VellumNew serves from outside, preloaded on Linux
# (VellumNew::Malloc) and started by the launcher (VellumNew::Run).
enable_testing()

add_executable(dll_host ${CMAKE_CURRENT_LIST_DIR}/dll_host.c)
target_link_libraries(dll_host PRIVATE VellumNew::VellumNew)
add_test(NAME dll_host COMMAND dll_host)

add_executable(malloc_probe ${CMAKE_CURRENT_LIST_DIR}/malloc_probe.c)
# VellumNewStatistics.h only: the probe links nothing of VellumNew.
target_include_directories(malloc_probe PRIVATE $<TARGET_PROPERTY:VellumNew::VellumNew,INTERFACE_INCLUDE_DIRECTORIES>)
add_test(NAME malloc_probe.launched COMMAND VellumNew::Run $<TARGET_FILE:malloc_probe>)
# Started alone, the probe finds the C runtime's malloc and says so.
add_test(NAME malloc_probe.alone COMMAND malloc_probe)
set_tests_properties(malloc_probe.alone PROPERTIES PASS_REGULAR_EXPRESSION "malloc is not VellumNew's")

if(WIN32)
  add_executable(redirect_host ${CMAKE_CURRENT_LIST_DIR}/redirect_host.c)
  target_link_libraries(redirect_host PRIVATE VellumNew::Redirect)
  add_test(NAME redirect_host COMMAND redirect_host)
  # Programs and DLLs in different folders: each program gets the DLLs it
  # loads beside it.
  if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    foreach(program IN ITEMS dll_host redirect_host)
      add_custom_command(TARGET ${program} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${program}> $<TARGET_FILE_DIR:${program}>
        COMMAND_EXPAND_LISTS)
    endforeach()
  endif()
else()
  target_link_libraries(malloc_probe PRIVATE ${CMAKE_DL_LIBS})
  add_test(NAME malloc_probe.preloaded COMMAND malloc_probe)
  set_tests_properties(malloc_probe.preloaded PROPERTIES ENVIRONMENT LD_PRELOAD=$<TARGET_FILE:VellumNew::Malloc>)
endif()
