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

# Manual pages and the README; the pages carry the version.
set(VLM_VERSION ${PROJECT_VERSION})
foreach(page vlm.1 vlmcore.3)
  string(REGEX REPLACE ".*\\." "" section ${page})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cpack -G DEB` in a build directory makes vlmcore_<version>_amd64.deb of everything above.
set(CPACK_PACKAGE_NAME vlmcore)
set(CPACK_PACKAGE_VENDOR "vlmcore developers")
set(CPACK_PACKAGE_CONTACT "vlmcore developers <vlmcore@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "binary delta files: library, header and the vlm command")
set(CPACK_PACKAGE_DESCRIPTION
  "vlmcore makes a delta file from a NEW and an OLD version of a file, and rebuilds NEW from\n\
OLD and the delta with NEW's dates and attributes. This package holds the shared library\n\
(C and REXX interfaces), its header, pkg-config and CMake files, the vlm command and the\n\
manual pages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps names the packages of the libraries that vlm and libvlmcore load: the C++
# runtime and libdivsufsort3.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
