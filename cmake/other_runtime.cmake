# Test programs on another C runtime than msvcrt.dll. MinGW's driver links
# -lmsvcrt wherever a program needs its C runtime; a folder searched before
# the system's, whose libmsvcrt.a is a linker script naming the other
# runtime's import library, turns every such link into one of that runtime.

# vellum_other_runtime_link(RUNTIME OUT_VAR): the link option that puts a
# program on RUNTIME (msvcr100, ucrt, msvcr90d, ...); empty for msvcrt itself.
function(vellum_other_runtime_link runtime out_var)
  if(runtime STREQUAL "msvcrt")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  set(folder ${PROJECT_BINARY_DIR}/other-runtimes/${runtime})
  file(CONFIGURE OUTPUT ${folder}/libmsvcrt.a CONTENT "INPUT(-l${runtime})\n")
  set(${out_var} -L${folder} PARENT_SCOPE)
endfunction()
