# libVellumNew.so.1: only the declarations that VELLUMNEW_API marks are
# visible; every other symbol is hidden at compile time, and the version
# script fixes the dynamic symbol table.
target_link_options(VellumNew PRIVATE -Wl,--no-undefined -Wl,--as-needed)

# A Linux shared library with the project's soname (lib<name>.so.MAJOR, the
# file lib<name>.so.MAJOR.MINOR.PATCH, and the development link lib<name>.so)
# whose exports are exactly those that map_file lists: a symbol missing from
# the library fails the link, one not listed stays local.
function(vellum_versioned_library target map_file)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${map_file})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map_file} -Wl,--no-undefined-version)
endfunction()

vellum_versioned_library(VellumNew ${PROJECT_SOURCE_DIR}/cmake/exports/VellumNew.map)
