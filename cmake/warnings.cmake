# Warnings are errors everywhere in the project.
function(vellum_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -fno-strict-aliasing)
endfunction()
