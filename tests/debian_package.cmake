# Builds the Debian packages with CPack, checks what each holds, unpacks them
# all into a scratch root as an installation would lay them out, and uses
# what is there: the program, and consumers in C (pkg-config) and C++
# (find_package) built against the packaged header and library. No binary
# may carry a RUNPATH. Prints "SKIPPED" and stops where the Debian tools are
# missing.
# Arguments: BUILD_DIR, SOURCE_DIR (this project), WORK_DIR, CXX, CC, READELF.

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# dpkg-shlibdeps (dpkg-dev) and file are what CPack needs for the
# dependencies on the system's libraries.
foreach(tool dpkg-deb dpkg-shlibdeps file)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(STATUS "SKIPPED: ${tool} not found (Debian packages dpkg-dev and file)")
    return()
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${WORK_DIR}
  WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${out}\n${err}")
endif()

# What each package must hold (a regular expression per file), by kind of
# library.
set(doc "usr/share/doc/PACKAGE/(copyright|changelog\\.Debian\\.gz|changelog\\.gz)")
set(lib "usr/lib/([^/]+/)?")
set(holds_subarray-product usr/bin/subarray-product usr/share/man/man1/subarray-product\\.1\\.gz)
set(holds_libsubarray-product-dev usr/include/subarray-product\\.h
  ${lib}pkgconfig/subarray_product\\.pc ${lib}cmake/subarray_product/subarray_productConfig\\.cmake)
file(GLOB shared_packages ${WORK_DIR}/libsubarray-product[0-9]*.deb)
if(shared_packages)
  set(packages subarray-product libsubarray-product-dev libsubarray-product1)
  list(APPEND holds_libsubarray-product-dev ${lib}libsubarray_product\\.so)
  set(holds_libsubarray-product1 ${lib}libsubarray_product\\.so\\.1 ${lib}libsubarray_product\\.so\\.[0-9.]+)
else()
  set(packages subarray-product libsubarray-product-dev)
  list(APPEND holds_libsubarray-product-dev ${lib}libsubarray_product\\.a)
endif()

set(root ${WORK_DIR}/root)
foreach(package IN LISTS packages)
  file(GLOB deb ${WORK_DIR}/${package}_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no package ${package}: ${out}")
  endif()
  run(dpkg-deb --contents ${deb})
  set(contents "${out}")
  string(REPLACE PACKAGE ${package} package_doc "${doc}")
  foreach(path IN LISTS holds_${package} package_doc)
    if(NOT contents MATCHES "\\./${path}( -> [^\n]*)?\n")
      message(FATAL_ERROR "${deb} lacks ${path}:\n${contents}")
    endif()
  endforeach()
  # The development files (the header, above all) belong to the -dev package.
  if(NOT package STREQUAL "libsubarray-product-dev" AND contents MATCHES "usr/include")
    message(FATAL_ERROR "${deb} holds development files:\n${contents}")
  endif()
  run(dpkg-deb --field ${deb} Package Version Maintainer Depends)
  message(STATUS "${deb}:\n${out}")
  run(dpkg-deb -x ${deb} ${root})
endforeach()

# No RUNPATH nor RPATH in any binary.
file(GLOB_RECURSE binaries ${root}/usr/bin/* ${root}/usr/lib/*.so*)
foreach(binary IN LISTS binaries)
  if(NOT IS_SYMLINK ${binary})
    run(${READELF} -d ${binary})
    if(out MATCHES "RUNPATH|RPATH")
      message(FATAL_ERROR "${binary} has a RUNPATH:\n${out}")
    endif()
  endif()
endforeach()

# The packaged program.
file(WRITE ${WORK_DIR}/input.txt "4\n10 5 2 6\n")
execute_process(COMMAND ${root}/usr/bin/subarray-product INPUT_FILE ${WORK_DIR}/input.txt
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "Enter the no. of elements in array : \nEnter the elements with space : 6\n")
  message(FATAL_ERROR "packaged program answered (${rc}): '${out}' ${err}")
endif()

# Consumers of the packaged library. Its package files are relative to where
# they are, so they point into the scratch root; the shared library is found
# there by an rpath in the consumers.
file(GLOB_RECURSE pc_file ${root}/usr/lib/*/subarray_product.pc)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
if(shared_packages)
  set(static)
  set(rpath -Wl,-rpath,${lib_dir})
else()
  set(static --static)
  set(rpath)
endif()
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
  pkg-config ${static} --cflags --libs subarray_product)
separate_arguments(flags UNIX_COMMAND "${out}")
run(${CC} -std=c11 -Wall -Wextra -Wpedantic -Werror ${SOURCE_DIR}/tests/c_consumer.c ${flags}
  ${rpath} -o ${WORK_DIR}/from_c)
run(${WORK_DIR}/from_c)
message(STATUS "from C, pkg-config ${static}: ${out}")

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/find_package -B ${WORK_DIR}/outside
  -DCMAKE_PREFIX_PATH=${root}/usr -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/outside)
run(${WORK_DIR}/outside/uses_subarray_product)
message(STATUS "from C++, find_package: ${out}")
