# Installs the build into a fresh prefix, moves the prefix elsewhere, and uses
# what is there as a user would: the program, find_package and pkg-config
# from C++, and pkg-config from C (static: with the C++ runtime that
# `pkg-config --static` adds).
# Arguments: BUILD_DIR, SOURCE_DIR (the outside project), C_PROGRAM, WORK_DIR,
# CXX, CC.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/staged)
# Relocatable: nothing may remember the prefix it was installed to.
file(RENAME ${WORK_DIR}/staged ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)

foreach(path bin/subarray-product include/subarray-product.h share/man/man1/subarray-product.1)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(GLOB pc_file ${prefix}/lib*/pkgconfig/subarray_product.pc ${prefix}/lib/*/pkgconfig/subarray_product.pc)
file(GLOB config_file ${prefix}/lib*/cmake/subarray_product/subarray_productConfig.cmake
  ${prefix}/lib/*/cmake/subarray_product/subarray_productConfig.cmake)
if(NOT pc_file OR NOT config_file)
  message(FATAL_ERROR "pkg-config file or CMake package missing")
endif()

# The installed program.
file(WRITE ${WORK_DIR}/input.txt "4\n10 5 2 6\n")
execute_process(COMMAND ${prefix}/bin/subarray-product INPUT_FILE ${WORK_DIR}/input.txt
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "Enter the no. of elements in array : \nEnter the elements with space : 6\n")
  message(FATAL_ERROR "installed program answered (${rc}): '${out}'")
endif()

# find_package from an outside CMake project.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/outside -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/outside)
run(${WORK_DIR}/outside/uses_subarray_product)
message(STATUS "find_package: ${out}")

# pkg-config, with a plain compiler command line.
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs subarray_product)
separate_arguments(flags UNIX_COMMAND "${out}")
run(${CXX} -std=c++20 ${SOURCE_DIR}/main.cpp ${flags} -o ${WORK_DIR}/with_pkg_config)
run(${WORK_DIR}/with_pkg_config)
message(STATUS "pkg-config: ${out}")

# The same from C, with the C compiler: the C++ runtime must come from the
# pkg-config file.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
  pkg-config --static --cflags --libs subarray_product)
separate_arguments(flags UNIX_COMMAND "${out}")
run(${CC} -std=c11 -Wall -Wextra -Wpedantic -Werror ${C_PROGRAM} ${flags} -o ${WORK_DIR}/from_c)
run(${WORK_DIR}/from_c)
message(STATUS "from C, pkg-config --static: ${out}")
