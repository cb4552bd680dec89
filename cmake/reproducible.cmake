# Release builds (tools/release.sh) give the same bytes from any folder at
# any time: source and build paths in the objects become relative, and the
# Windows linker writes no time stamp into the PE headers.
option(VELLUM_REPRODUCIBLE "Build artefacts that hold no build path or time" OFF)
if(VELLUM_REPRODUCIBLE)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()
