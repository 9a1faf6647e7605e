# Runs lintian on the packages that the test debian_package made, and fails
# on any error it reports (its warnings and notes are printed, not failed).
# Prints "SKIPPED" and stops where lintian is missing.
# Arguments: WORK_DIR (debian_package's).

cmake_minimum_required(VERSION 3.25)

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(STATUS "SKIPPED: lintian not found (Debian package lintian)")
  return()
endif()
file(GLOB packages ${WORK_DIR}/*.deb)
if(NOT packages)
  # (debian_package fails where it makes none; so it skipped.)
  message(STATUS "SKIPPED: no package made (debian_package skipped)")
  return()
endif()
foreach(package IN LISTS packages)
  execute_process(COMMAND ${LINTIAN} --fail-on error --display-info ${package}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  get_filename_component(name ${package} NAME)
  message(STATUS "lintian ${name}: ${rc}\n${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lintian reports errors in ${name}:\n${out}\n${err}")
  endif()
endforeach()
