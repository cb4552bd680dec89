option(VELLUM_LTO "Link the libraries with link-time optimisation" ON)

# Compile settings of the library's own code: hidden symbols unless a
# declaration exports them, and nothing that would need the C++ runtime
# (exceptions, RTTI, guarded statics) or unwind tables it never uses.
function(vellum_library_flags target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    $<$<PLATFORM_ID:Windows>:-fno-asynchronous-unwind-tables -fno-unwind-tables>)
  # Link-time optimisation: the entry points, the heap and a product's block
  # operations are compiled as one unit at link. The objects stay fat, so
  # that tests which link them into programs of their own need nothing more.
  # Linux only: MinGW's linker crashes on the DLLs' link-time link.
  if(VELLUM_LTO AND NOT WIN32)
    target_compile_options(${target} PRIVATE -flto=auto -ffat-lto-objects)
  endif()
endfunction()

# A Windows DLL whose entry point is DllMain itself: linked without the MinGW
# start-up files and without the C++ runtime, it has no CRT start-up code, no
# static constructor lists run at load and no TLS callbacks, and it imports
# only KERNEL32 and msvcrt (libgcc serves any arithmetic helpers). Its import
# library goes to lib/.
function(vellum_dll_without_crt target output_name)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    IMPORT_PREFIX "lib"
    OUTPUT_NAME ${output_name}
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  target_link_options(${target} PRIVATE
    -nostdlib
    -Wl,--entry=_DllMain@12
    -Wl,--disable-auto-import
    -Wl,--disable-runtime-pseudo-reloc
    -Wl,--no-undefined)
  target_link_libraries(${target} PRIVATE gcc msvcrt kernel32 gcc)
endfunction()
