# VellumNew.dll: exports from entry/VellumNew.def, the version resource, and
# DllMain as the entry point itself. Linking without the MinGW start-up files
# and without the C++ runtime leaves no CRT start-up code, no static
# constructor lists run at load and no TLS callbacks; the DLL imports only
# KERNEL32 and msvcrt.
target_sources(VellumNew PRIVATE
  ${PROJECT_SOURCE_DIR}/entry/VellumNew.def
  ${PROJECT_SOURCE_DIR}/entry/version.rc)
target_include_directories(VellumNew PRIVATE ${PROJECT_BINARY_DIR}/generated)
set_target_properties(VellumNew PROPERTIES
  PREFIX ""
  IMPORT_PREFIX "lib"
  OUTPUT_NAME VellumNew
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
target_link_options(VellumNew PRIVATE
  -nostdlib
  -Wl,--entry=_DllMain@12
  -Wl,--disable-auto-import
  -Wl,--disable-runtime-pseudo-reloc
  -Wl,--no-undefined)
# libgcc for any arithmetic helpers the compiler calls; the rest are imports.
target_link_libraries(VellumNew PRIVATE gcc msvcrt kernel32 gcc)

# VellumNew.lib, the import library for the other Windows toolchain's linker,
# which needs the decorated C++ names without GNU ld's extra underscore.
find_program(VELLUM_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(VELLUM_MSVC_IMPLIB ${PROJECT_BINARY_DIR}/lib/VellumNew.lib)
add_custom_command(OUTPUT ${VELLUM_MSVC_IMPLIB}
  COMMAND ${VELLUM_LLVM_DLLTOOL} -m i386 -d ${PROJECT_SOURCE_DIR}/entry/VellumNew.imports.def
    -l ${VELLUM_MSVC_IMPLIB}
  DEPENDS ${PROJECT_SOURCE_DIR}/entry/VellumNew.imports.def
  COMMENT "Making the import library VellumNew.lib")
add_custom_target(VellumNew_msvc_implib ALL DEPENDS ${VELLUM_MSVC_IMPLIB})
