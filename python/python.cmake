# The Python package vlmcore: pure Python over the library, the component "python" (the Debian
# package python3-vlmcore). Included ahead of cmake/install.cmake, which packs it.
#
# It goes where the system's Python looks. Under a prefix ending in /usr (the packages', also
# while cpack stages them) that is Debian's dist-packages for every Python 3; under any other
# prefix (/usr/local, a scratch one) the versioned one of the python3 found, which Debian's
# python3 searches under /usr/local. The choice is made when installing, for the prefix given
# then; VLM_PYTHON_INSTALL_DIR (relative to the prefix) overrides it. _installed.py tells the
# package where the library went, for a prefix that the system's library search does not know.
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
  file(INSTALL ${CMAKE_CURRENT_LIST_DIR}/vlmcore
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${pythonDir}\" PATTERN __pycache__ EXCLUDE)
  file(RELATIVE_PATH toLibdir \"/p/\${pythonDir}/vlmcore\" \"/p/${CMAKE_INSTALL_LIBDIR}\")
  file(WRITE ${PROJECT_BINARY_DIR}/python/vlmcore/_installed.py
    \"# Written when installing: where the library is, from this package's directory.\\n\"
    \"LIBDIR = \\\"\${toLibdir}\\\"\\n\")
  file(INSTALL ${PROJECT_BINARY_DIR}/python/vlmcore/_installed.py
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${pythonDir}/vlmcore\")
  " COMPONENT python)
