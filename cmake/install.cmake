# Installs the shared library (with its soname links), the public header, a pkg-config file
# and a CMake package config whose target is vlmcore::vlmcore.
include(CMakePackageConfigHelpers)

set_target_properties(vlmcore PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/vlmcore.h)
install(TARGETS vlmcore EXPORT vlmcoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vlmcoreTargets NAMESPACE vlmcore::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vlmcore)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vlmcoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vlmcoreConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vlmcore)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vlmcoreConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vlmcoreConfig.cmake
  ${PROJECT_BINARY_DIR}/vlmcoreConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vlmcore)

# The .pc file finds its prefix from its own place, so an installed tree can be moved.
file(RELATIVE_PATH VLM_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VLM_PC_TO_PREFIX "${VLM_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vlmcore.pc.in ${PROJECT_BINARY_DIR}/vlmcore.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vlmcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
