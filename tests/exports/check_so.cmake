cmake_minimum_required(VERSION 3.25)
# Checks that a shared library defines exactly the EXPECTED functions in its
# dynamic symbol table (C names and C++ mangled names, sorted) and carries
# the soname SONAME.
# Arguments: -DNM= -DOBJDUMP= -DLIBRARY= -DSONAME= -DEXPECTED=

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(symbols "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT symbols)
if(NOT symbols STREQUAL EXPECTED)
  message(FATAL_ERROR "${LIBRARY} defines [${symbols}], expected [${EXPECTED}]")
endif()
message(STATUS "exports: ${symbols}")

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT headers MATCHES "SONAME +([^\n]+)")
  message(FATAL_ERROR "${LIBRARY} has no soname")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "${LIBRARY} has the soname ${CMAKE_MATCH_1}, expected ${SONAME}")
endif()
