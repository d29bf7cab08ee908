# What `cmake --install` puts where, and the Debian packages `cpack -G DEB` makes of it. Every
# install rule names its component, and each component is one package:
#   library  libvlmcore1     the shared library with its soname links
#   dev      libvlmcore-dev  the header, the .so link, vlmcore.pc, the CMake package, vlmcore(3)
#   tool     vlm             the vlm command and vlm(1)
#   python   python3-vlmcore the Python package (its rules live with its sources)
include(CMakePackageConfigHelpers)

# The one place for the maintainer: the packages' Maintainer field and their changelogs.
set(VLM_MAINTAINER "vlmcore authors <vlmcore@example.org>" CACHE STRING
  "Maintainer of the Debian packages, as \"Name <address>\"")
set(VLM_DEB_RELEASE 1)
set(VLM_DEB_VERSION ${PROJECT_VERSION}-${VLM_DEB_RELEASE})
set(VLM_LIBRARY_PACKAGE libvlmcore${PROJECT_VERSION_MAJOR})
set(VLM_PACKAGE_library ${VLM_LIBRARY_PACKAGE})
set(VLM_PACKAGE_dev libvlmcore-dev)
set(VLM_PACKAGE_tool vlm)
set(VLM_PACKAGE_python python3-vlmcore)

set_target_properties(vlmcore PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/vlmcore.h)
install(TARGETS vlmcore EXPORT vlmcoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT vlmcoreTargets NAMESPACE vlmcore::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vlmcore COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vlmcoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vlmcoreConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vlmcore)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vlmcoreConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vlmcoreConfig.cmake
  ${PROJECT_BINARY_DIR}/vlmcoreConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vlmcore COMPONENT dev)

# vlmcore.pc names the prefix it is installed under, which is known only when installing
# (`--prefix`, or /usr in the packages), and writes the rest as ${prefix}/... and ${libdir}.
install(CODE "
  set(VLM_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/vlmcore.pc.in\" \"${PROJECT_BINARY_DIR}/vlmcore.pc\" @ONLY)
  " COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/vlmcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# Manual pages carry the version and are installed gzipped, as Debian keeps them.
set(VLM_VERSION ${PROJECT_VERSION})
set(vlm_compressed)
foreach(page_component vlm.1:tool vlmcore.3:dev)
  string(REPLACE ":" ";" page_component ${page_component})
  list(GET page_component 0 page)
  list(GET page_component 1 component)
  string(REGEX REPLACE ".*\\." "" section ${page})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page})
  list(APPEND vlm_compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()

# Each package's folder in /usr/share/doc: the license as `copyright`, the Debian changelog
# gzipped, and the README for the library's users and the command's.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog
  @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/debian/changelog
          > ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog)
list(APPEND vlm_compressed ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_target(vlm_compressed ALL DEPENDS ${vlm_compressed})

# The python component's rules live with its sources, ahead of this file: its package gets
# the same two files once it exists.
get_cmake_property(VLM_COMPONENTS COMPONENTS)
set(vlm_packaged library dev tool)
if("python" IN_LIST VLM_COMPONENTS)
  list(APPEND vlm_packaged python)
endif()
foreach(component IN LISTS vlm_packaged)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VLM_PACKAGE_${component}})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${docdir} RENAME copyright
    COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz DESTINATION ${docdir}
    COMPONENT ${component})
endforeach()
foreach(component dev tool)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VLM_PACKAGE_${component}} COMPONENT ${component})
endforeach()

# ---- Debian packages: `cpack -G DEB` in a build folder makes one package per component ----
get_cmake_property(VLM_COMPONENTS COMPONENTS)
if("Unspecified" IN_LIST VLM_COMPONENTS)
  message(FATAL_ERROR "an install rule names no COMPONENT; every rule needs one (see "
    "cmake/install.cmake), or its files go to no package")
endif()
set(CPACK_COMPONENTS_ALL ${VLM_COMPONENTS})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME vlmcore)
set(CPACK_PACKAGE_VENDOR "the vlmcore authors")
set(CPACK_PACKAGE_CONTACT "${VLM_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VLM_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE vlmcore)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The packages install to /usr; the install step sees that prefix, so vlmcore.pc names it.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# dpkg-shlibdeps names the packages of the libraries that vlm and the library load (the C
# runtime, the C++ runtime, libdivsufsort3); the library's package gets a shlibs file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/ldconfig-trigger.cmake
  ${PROJECT_BINARY_DIR}/debian/ldconfig-trigger.cmake @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/debian/ldconfig-trigger.cmake)

set(vlm_about "vlmcore makes a delta file from a NEW and an OLD version of a\n\
file: copy records that point into OLD, and the bytes that OLD lacks.\n\
From OLD and the delta it rebuilds NEW byte for byte, with NEW's dates\n\
and read-only attribute.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${VLM_PACKAGE_library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "binary delta files - shared library\n${vlm_about}\n\
This package holds the shared library, with its C and REXX (Regina)\n\
interfaces.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VLM_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${VLM_PACKAGE_library} (= ${VLM_DEB_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "binary delta files - development files\n${vlm_about}\n\
This package holds the header, the pkg-config file, the CMake package\n\
and the manual page vlmcore(3).")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${VLM_PACKAGE_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "binary delta files - command-line tool\n${vlm_about}\n\
This package holds the vlm command, which makes, rebuilds, checks and\n\
shows deltas.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${VLM_PACKAGE_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The same code for every architecture, over the library's package of this very version
# (ctypes binds the symbols of this version's header), for the system's python3.
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${VLM_PACKAGE_library} (= ${VLM_DEB_VERSION})")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "binary delta files - Python package\n${vlm_about}\n\
This package holds the Python package vlmcore, pure Python over the\n\
shared library: deltas of bytes and of files, typed errors, progress.")
include(CPack)
