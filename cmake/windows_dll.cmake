# VellumNew.dll: exports from entry/VellumNew.def, the version resource, and
# DllMain as the entry point itself (vellum_dll_without_crt): no CRT start-up
# code, no static constructor lists run at load and no TLS callbacks; the DLL
# imports only KERNEL32 and msvcrt.
target_sources(VellumNew PRIVATE
  ${PROJECT_SOURCE_DIR}/entry/VellumNew.def
  ${PROJECT_SOURCE_DIR}/entry/version.rc)
target_include_directories(VellumNew PRIVATE ${PROJECT_BINARY_DIR}/generated)
vellum_dll_without_crt(VellumNew VellumNew)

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
