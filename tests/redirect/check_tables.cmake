# Checks VellumNew-redirect.dll's tables: the exported calls, and imports
# from KERNEL32 and msvcrt only.
#   cmake -DOBJDUMP=... -DDLL=... -P check_tables.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
list(SORT imports)
set(expected_imports "DLL Name: KERNEL32.dll;DLL Name: msvcrt.dll")
if(NOT imports STREQUAL expected_imports)
  message(FATAL_ERROR "imports are '${imports}', expected '${expected_imports}'")
endif()
foreach(name IN ITEMS vellum_redirect_active vellum_redirect_owns vellum_redirect_runtimes vellum_malloc_statistics)
  if(NOT table MATCHES "\\] ${name}\n")
    message(FATAL_ERROR "${name} is not exported")
  endif()
endforeach()
