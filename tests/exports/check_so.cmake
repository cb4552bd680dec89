cmake_minimum_required(VERSION 3.25)
# Checks that libVellumNew.so defines exactly the seven exported functions in
# its dynamic symbol table: the four C names and the three C++ functions under
# their ordinary mangled names.
# Arguments: -DNM= -DLIBRARY=

set(expected
  DllRegisterServer
  DllUnregisterServer
  _Z12VellumDeletePv
  _Z19VellumSetNewHandlerPFijE
  _Z9VellumNewj
  dlfree
  dlmalloc)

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
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} defines [${symbols}], expected [${expected}]")
endif()
message(STATUS "exports: ${symbols}")
