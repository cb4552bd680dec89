# What `cmake --install` puts in a prefix (tools/dist.sh uses dist/,
# tools/release.sh the ZIP and the Debian packages): the headers, the library
# of this build, and the CMake and pkg-config descriptions. Both builds
# install into the same prefix; the CMake package describes the DLL on
# Windows and the shared library on Linux. Every description finds the
# prefix from its own location, so that a prefix can be moved or unpacked
# anywhere.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)
if(WIN32)
  # The ZIP's layout: bin/ and lib/, whatever the host system calls them.
  set(CMAKE_INSTALL_LIBDIR lib)
endif()
set(VELLUM_LIBDIR ${CMAKE_INSTALL_LIBDIR})

install(FILES ${PROJECT_SOURCE_DIR}/include/VellumNew.h ${PROJECT_SOURCE_DIR}/include/VellumNewStatistics.h
  DESTINATION include)

if(WIN32)
  install(TARGETS VellumNew RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
  install(FILES ${VELLUM_MSVC_IMPLIB} DESTINATION lib)
else()
  install(TARGETS VellumNew LIBRARY DESTINATION ${VELLUM_LIBDIR})
endif()

# The pkg-config files sit in LIBDIR/pkgconfig: the prefix is as many folders
# above ${pcfiledir} as LIBDIR has parts, plus one.
string(REGEX REPLACE "[^/]+" ".." VELLUM_PC_UP "${VELLUM_LIBDIR}/pkgconfig")
set(VELLUM_PC_PREFIX "\${pcfiledir}/${VELLUM_PC_UP}")
# A prefix outside the system's library folders (dist/, an unpacked ZIP)
# hands hosts its library folder as their run-time path; a system install
# (the Debian package) needs none.
option(VELLUM_PC_RPATH "VellumNew.pc gives hosts the library folder as their run-time path" ON)
if(VELLUM_PC_RPATH AND NOT WIN32)
  set(VELLUM_PC_LIBS_RPATH " -Wl,-rpath,\${libdir}")
else()
  set(VELLUM_PC_LIBS_RPATH "")
endif()
if(WIN32)
  set(VELLUM_PC_TARGET "32-bit Windows: an i686 toolchain")
else()
  set(VELLUM_PC_TARGET "32-bit: compile and link with -m32")
endif()
set(VELLUM_PC_NAME VellumNew)
set(VELLUM_PC_LIBRARY VellumNew)
set(VELLUM_PC_DESCRIPTION "${PROJECT_DESCRIPTION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/VellumNew.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/VellumNew.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/VellumNew.pc DESTINATION ${VELLUM_LIBDIR}/pkgconfig)
if(WIN32 AND EXISTS ${PROJECT_SOURCE_DIR}/products/redirect/CMakeLists.txt)
  set(VELLUM_PC_NAME VellumNew-redirect)
  set(VELLUM_PC_LIBRARY VellumNew-redirect)
  set(VELLUM_PC_DESCRIPTION "VellumNew's heap as the C runtime's heap of a whole process")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/VellumNew.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/VellumNew-redirect.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/VellumNew-redirect.pc DESTINATION ${VELLUM_LIBDIR}/pkgconfig)
endif()

set(VELLUM_CMAKE_PACKAGE_DIR ${VELLUM_LIBDIR}/cmake/VellumNew)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VellumNewConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VellumNewConfig.cmake
  INSTALL_DESTINATION ${VELLUM_CMAKE_PACKAGE_DIR}
  PATH_VARS VELLUM_LIBDIR)
# The version check also refuses consumers that are not 32-bit.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VellumNewConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VellumNewConfig.cmake ${PROJECT_BINARY_DIR}/VellumNewConfigVersion.cmake
  DESTINATION ${VELLUM_CMAKE_PACKAGE_DIR})
