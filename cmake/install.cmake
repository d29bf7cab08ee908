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

# The Python package: pure Python over the library, where the system's Python looks. Under a
# prefix ending in /usr (the Debian package's, also while cpack stages it) that is Debian's
# dist-packages for every Python 3; under any other prefix (/usr/local, a scratch one) the
# versioned one of the python3 found, which Debian's python3 searches under /usr/local. The
# choice is made when installing, for the prefix given then; VLM_PYTHON_INSTALL_DIR (relative
# to the prefix) overrides it. _installed.py tells the package where the library went, for a
# prefix that the system's library search does not know.
set(VLM_PYTHON_INSTALL_DIR "" CACHE STRING "Where the Python package goes, under the prefix")
execute_process(COMMAND ${VLM_PYTHON3} -c
  "import sys; print('lib/python%d.%d/dist-packages' % sys.version_info[:2])"
  OUTPUT_VARIABLE VLM_PYTHON_VERSIONED_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
install(CODE "
  set(pythonDir \"${VLM_PYTHON_INSTALL_DIR}\")
  if(NOT pythonDir AND CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
    set(pythonDir lib/python3/dist-packages)
  elseif(NOT pythonDir)
    set(pythonDir ${VLM_PYTHON_VERSIONED_DIR})
  endif()
  file(INSTALL ${PROJECT_SOURCE_DIR}/python/vlmcore
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${pythonDir}\" PATTERN __pycache__ EXCLUDE)
  file(RELATIVE_PATH toLibdir \"/p/\${pythonDir}/vlmcore\" \"/p/${CMAKE_INSTALL_LIBDIR}\")
  file(WRITE ${PROJECT_BINARY_DIR}/python/vlmcore/_installed.py
    \"# Written when installing: where the library is, from this package's directory.\\n\"
    \"LIBDIR = \\\"\${toLibdir}\\\"\\n\")
  file(INSTALL ${PROJECT_BINARY_DIR}/python/vlmcore/_installed.py
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${pythonDir}/vlmcore\")
  " COMPONENT python)

# `cpack -G DEB` in a build directory makes vlmcore_<version>_amd64.deb of everything above.
set(CPACK_PACKAGE_NAME vlmcore)
set(CPACK_PACKAGE_VENDOR "vlmcore developers")
set(CPACK_PACKAGE_CONTACT "vlmcore developers <vlmcore@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "binary delta files: library, header and the vlm command")
set(CPACK_PACKAGE_DESCRIPTION
  "vlmcore makes a delta file from a NEW and an OLD version of a file, and rebuilds NEW from\n\
OLD and the delta with NEW's dates and attributes. This package holds the shared library\n\
(C and REXX interfaces), its header, pkg-config and CMake files, the Python package\n\
vlmcore, the vlm command and the manual pages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps names the packages of the libraries that vlm and libvlmcore load: the C++
# runtime and libdivsufsort3.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The Python package needs an interpreter; dpkg-shlibdeps cannot see that.
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS python3)
include(CPack)
