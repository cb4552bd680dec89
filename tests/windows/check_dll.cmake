cmake_minimum_required(VERSION 3.25)
# Checks VellumNew.dll's tables with objdump and nm:
# - the export table holds exactly the seven names;
# - the DLL imports only from KERNEL32 and msvcrt;
# - no TLS directory, and the entry point is DllMain itself (no CRT start-up);
# - none of the library's objects has static constructors or destructors,
#   .CRT$X* initialiser entries or thread-local data.
# Arguments: -DOBJDUMP= -DNM= -DDLL= -DOBJECTS=object|object|...

set(expected_exports
  "?VellumDelete@@YAXPAX@Z"
  "?VellumNew@@YAPAXI@Z"
  "?VellumSetNewHandler@@YAP6AHI@ZP6AHI@Z@Z"
  DllRegisterServer
  DllUnregisterServer
  dlfree
  dlmalloc)
set(allowed_imports KERNEL32.DLL MSVCRT.DLL)

set(problems "")
macro(problem text)
  string(APPEND problems "  ${text}\n")
endmacro()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
string(REPLACE ";" "\\;" headers "${headers}")
string(REPLACE "\n" ";" lines "${headers}")

# The name pointer table: lines "[   n] name" after its heading, up to a blank line.
set(exports "")
set(in_names FALSE)
set(imports "")
set(entry_point "")
set(image_base "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
    continue()
  endif()
  if(in_names)
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
      continue()
    endif()
    set(in_names FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(TOUPPER "${CMAKE_MATCH_1}" name)
    list(APPEND imports "${name}")
  elseif(line MATCHES "^AddressOfEntryPoint[ \t]+([0-9a-fA-F]+)")
    set(entry_point "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ImageBase[ \t]+([0-9a-fA-F]+)")
    set(image_base "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Entry 9 ([0-9a-fA-F]+) ([0-9a-fA-F]+)")
    math(EXPR tls_rva "0x${CMAKE_MATCH_1}")
    math(EXPR tls_size "0x${CMAKE_MATCH_2}")
    if(NOT tls_rva EQUAL 0 OR NOT tls_size EQUAL 0)
      problem("the DLL has a TLS directory")
    endif()
  endif()
endforeach()

list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  problem("exports are [${exports}], expected [${expected_exports}]")
endif()
if(imports STREQUAL "")
  problem("no import table found")
endif()
foreach(name IN LISTS imports)
  if(NOT name IN_LIST allowed_imports)
    problem("imports from ${name}")
  endif()
endforeach()

# The entry point must be DllMain, so that loading runs no other code.
execute_process(COMMAND ${NM} ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} ${DLL} failed")
endif()
if(symbols MATCHES "([0-9a-fA-F]+) T _DllMain@12")
  math(EXPR dll_main_rva "0x${CMAKE_MATCH_1} - 0x${image_base}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR entry_rva "0x${entry_point}" OUTPUT_FORMAT HEXADECIMAL)
  if(NOT dll_main_rva EQUAL entry_rva)
    problem("the entry point ${entry_rva} is not DllMain (${dll_main_rva})")
  endif()
else()
  problem("no DllMain in the DLL's symbols")
endif()

string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${OBJDUMP} -h ${object} OUTPUT_VARIABLE sections RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h ${object} failed")
  endif()
  if(sections MATCHES "[ \t](\\.ctors|\\.dtors|\\.init_array|\\.fini_array|\\.CRT\\$X[A-Z]*|\\.tls)[^ \t]*[ \t]")
    get_filename_component(name ${object} NAME)
    problem("${name} has a section ${CMAKE_MATCH_1}")
  endif()
endforeach()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "VellumNew.dll:\n${problems}")
endif()
list(LENGTH objects object_count)
message(STATUS "exports: ${exports}")
message(STATUS "imports: ${imports}; entry point is DllMain; ${object_count} objects without start-up code")
