# Run by `cmake --install`: writes VellumNew.pc for the prefix being installed
# into. The prefix is known only then, and the run-time path the file hands
# to hosts must be absolute, so that a host finds libVellumNew.so from any
# working directory.
get_filename_component(VELLUM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
configure_file("${VELLUM_PC_TEMPLATE}" "${VELLUM_PC_OUTPUT}" @ONLY)
file(INSTALL "${VELLUM_PC_OUTPUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pkgconfig")
