# What `cmake --install` puts in a prefix (tools/build.sh uses dist/): the
# header, the library of this build, and the CMake and pkg-config
# descriptions. Both builds install into the same prefix; the CMake package
# describes the DLL on Windows and the shared library on Linux.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/VellumNew.h ${PROJECT_SOURCE_DIR}/include/VellumNewStatistics.h
  DESTINATION include)

if(WIN32)
  install(TARGETS VellumNew RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
  install(FILES ${VELLUM_MSVC_IMPLIB} DESTINATION lib)
else()
  install(TARGETS VellumNew LIBRARY DESTINATION lib)
  install(CODE "set(VELLUM_PC_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/VellumNew.pc.in\")
    set(VELLUM_PC_OUTPUT \"${PROJECT_BINARY_DIR}/VellumNew.pc\")
    set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/write_pc.cmake)
endif()

set(VELLUM_CMAKE_PACKAGE_DIR lib/cmake/VellumNew)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VellumNewConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VellumNewConfig.cmake
  INSTALL_DESTINATION ${VELLUM_CMAKE_PACKAGE_DIR})
# The version check also refuses consumers that are not 32-bit.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VellumNewConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VellumNewConfig.cmake ${PROJECT_BINARY_DIR}/VellumNewConfigVersion.cmake
  DESTINATION ${VELLUM_CMAKE_PACKAGE_DIR})
