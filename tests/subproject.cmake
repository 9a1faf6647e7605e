# Configures, builds and installs the outside project in subproject/, which
# pulls in this source tree, without a build type, and checks what it got:
# the library built and linked, not the program nor the console; no CPack
# (CPackConfig.cmake is what gives a build its `package` target); an install
# of nothing but the outside project's own program.
# Arguments: SOURCE_DIR (this project), WORK_DIR, CXX.

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/subproject -B ${build}
  -DSUBARRAY_PRODUCT_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CXX})
if(EXISTS ${build}/CPackConfig.cmake OR EXISTS ${build}/CPackSourceConfig.cmake)
  message(FATAL_ERROR "the subproject added CPack packaging to the outside project")
endif()

run(${CMAKE_COMMAND} --build ${build} --parallel 4)
run(${build}/uses_subarray_product)
file(GLOB_RECURSE built_library ${build}/_deps/libsubarray_product.*)
if(NOT built_library)
  message(FATAL_ERROR "the library was not built under ${build}/_deps")
endif()
file(GLOB_RECURSE not_wanted ${build}/subarray-product ${build}/libsubarray_product_console.*)
if(not_wanted)
  message(FATAL_ERROR "the outside project's default build built ${not_wanted}")
endif()

run(${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/prefix)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
if(NOT installed STREQUAL "bin/uses_subarray_product")
  message(FATAL_ERROR "the outside project's install installed: ${installed}")
endif()
message(STATUS "the outside project built ${built_library} and installed only ${installed}")
