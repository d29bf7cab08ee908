# ---- files: the start-up tests load the built shared library with dlopen ----
if(TARGET vlm_test_startup AND TARGET vlmcore)
  add_dependencies(vlm_test_startup vlmcore)
endif()
# ---- end files ----

# --- operations: end-to-end tests outside GoogleTest ------------------------------------------
# The vlm tests in vlm_test_ops run the built tool.
add_dependencies(vlm_test_ops vlm)

# REXX scripts run by the real interpreter, which loads the plain shared library.
foreach(script roundtrip numbers)
  add_test(NAME rexx.${script}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/rexx.sh ${CMAKE_CURRENT_SOURCE_DIR}/rexx/${script}.rexx
            ${CMAKE_CURRENT_BINARY_DIR}/rexx-${script})
  set_tests_properties(rexx.${script} PROPERTIES LABELS "ops;plain_only"
    ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:vlmcore>"
    FAIL_REGULAR_EXPRESSION "FAIL")
endforeach()

# A C client built against the installed library, through pkg-config and the CMake package.
add_test(NAME client.installed
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/client.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/client-work)
set_tests_properties(client.installed PROPERTIES LABELS "ops;plain_only")

# vlm info --json, read by python3's json module.
add_test(NAME cli.infoJson COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/info_json.py $<TARGET_FILE:vlm>
  ${CMAKE_CURRENT_BINARY_DIR}/info-json)
set_tests_properties(cli.infoJson PROPERTIES LABELS "ops")

add_test(NAME exports.exact COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/exports.sh
  $<TARGET_FILE:vlmcore>)
set_tests_properties(exports.exact PROPERTIES LABELS "ops;plain_only")
# --- end operations ------------------------------------------------------------------------------

# --- the programs' interface ---------------------------------------------------------------------
# A C program that uses only the programs' part of vlmcore.h, built against the build tree.
add_executable(vlm_client_programs ${CMAKE_CURRENT_SOURCE_DIR}/client/programs.c)
target_link_libraries(vlm_client_programs PRIVATE vlmcore)
target_compile_options(vlm_client_programs PRIVATE -pedantic)
add_test(NAME client.programs COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1/c\" && VLMCORE_DRIVE_C=\"$1/c\" \"$0\" \"$1\""
  $<TARGET_FILE:vlm_client_programs> ${CMAKE_CURRENT_BINARY_DIR}/client-programs)
set_tests_properties(client.programs PROPERTIES LABELS "ops")

# The Python package from the source tree over the built library, with Debian's pytest and
# hypothesis. Not under the sanitizers: the interpreter would have to load their runtime first.
add_test(NAME python.vlmcore
  COMMAND ${VLM_PYTHON3} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/python
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(python.vlmcore PROPERTIES LABELS "ops;plain_only"
  ENVIRONMENT "VLMCORE_LIBRARY=$<TARGET_FILE:vlmcore>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;VLM_TOOL=$<TARGET_FILE:vlm>")
# The examples of vlmcore(3), copied from the page, built and run.
add_test(NAME man.examples COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/man_examples.sh
  ${PROJECT_SOURCE_DIR}/man/vlmcore.3 ${PROJECT_SOURCE_DIR}/include $<TARGET_FILE_DIR:vlmcore>
  ${CMAKE_CURRENT_BINARY_DIR}/man-examples)
set_tests_properties(man.examples PROPERTIES LABELS "ops;plain_only")
# --- end the programs' interface -----------------------------------------------------------------
