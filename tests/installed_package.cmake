# Installs a build into a fresh prefix, moves the prefix elsewhere, and uses
# what is there as a user would: the program, find_package and pkg-config
# from C++, and pkg-config from C. A static library needs the C++ runtime
# that `pkg-config --static` adds; a shared one must export the public
# interface and nothing else.
# Arguments: SOURCE_DIR (this project), WORK_DIR, CXX, CC, NM, READELF, and
# either BUILD_DIR, the build to install, or SHARED (ON or OFF): then the
# project is configured and built here first, with BUILD_SHARED_LIBS=SHARED.

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
if(DEFINED SHARED)
  # Kept from run to run, so that a second run builds only what changed.
  set(BUILD_DIR ${WORK_DIR}-build)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -DBUILD_SHARED_LIBS=${SHARED}
    -DSUBARRAY_PRODUCT_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CXX})
  run(${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 4)
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/staged)
# Relocatable: nothing may remember the prefix it was installed to.
file(RENAME ${WORK_DIR}/staged ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)

foreach(path bin/subarray-product include/subarray-product.h)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# The man page is compressed wherever gzip is found.
if(NOT EXISTS ${prefix}/share/man/man1/subarray-product.1.gz
    AND NOT EXISTS ${prefix}/share/man/man1/subarray-product.1)
  message(FATAL_ERROR "not installed: share/man/man1/subarray-product.1.gz")
endif()
# Debian's files are for the packages only.
if(EXISTS ${prefix}/share/doc)
  message(FATAL_ERROR "installed share/doc, which only the Debian packages hold")
endif()
file(GLOB pc_file ${prefix}/lib*/pkgconfig/subarray_product.pc ${prefix}/lib/*/pkgconfig/subarray_product.pc)
file(GLOB config_file ${prefix}/lib*/cmake/subarray_product/subarray_productConfig.cmake
  ${prefix}/lib/*/cmake/subarray_product/subarray_productConfig.cmake)
if(NOT pc_file OR NOT config_file)
  message(FATAL_ERROR "pkg-config file or CMake package missing")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
set(shared_library ${lib_dir}/libsubarray_product.so)
if(EXISTS ${shared_library})
  set(kind shared)
  # Consumers linked here find the library where it now is.
  set(rpath -Wl,-rpath,${lib_dir})
else()
  set(kind static)
  set(rpath)
endif()

# The installed program.
file(WRITE ${WORK_DIR}/input.txt "4\n10 5 2 6\n")
execute_process(COMMAND ${prefix}/bin/subarray-product INPUT_FILE ${WORK_DIR}/input.txt
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "Enter the no. of elements in array : \nEnter the elements with space : 6\n")
  message(FATAL_ERROR "installed program answered (${rc}): '${out}' ${err}")
endif()

# find_package from an outside CMake project.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/find_package -B ${WORK_DIR}/outside
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/outside)
run(${WORK_DIR}/outside/uses_subarray_product)
message(STATUS "${kind}, find_package: ${out}")

# pkg-config, with a plain compiler command line.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs subarray_product)
separate_arguments(flags UNIX_COMMAND "${out}")
run(${CXX} -std=c++20 ${SOURCE_DIR}/tests/find_package/main.cpp ${flags} ${rpath}
  -o ${WORK_DIR}/with_pkg_config)
run(${WORK_DIR}/with_pkg_config)
message(STATUS "${kind}, pkg-config: ${out}")

# The same from C, with the C compiler: against the static library the C++
# runtime must come from the pkg-config file.
if(kind STREQUAL "static")
  set(static --static)
endif()
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
  pkg-config ${static} --cflags --libs subarray_product)
separate_arguments(flags UNIX_COMMAND "${out}")
run(${CC} -std=c11 -Wall -Wextra -Wpedantic -Werror ${SOURCE_DIR}/tests/c_consumer.c ${flags}
  ${rpath} -o ${WORK_DIR}/from_c)
run(${WORK_DIR}/from_c)
message(STATUS "${kind}, from C, pkg-config ${static}: ${out}")

if(kind STREQUAL "shared")
  # The SONAME names the installed major version's file.
  run(${READELF} -d ${shared_library})
  if(NOT out MATCHES "Library soname: \\[(libsubarray_product\\.so\\.[0-9]+)\\]"
      OR NOT EXISTS ${lib_dir}/${CMAKE_MATCH_1})
    message(FATAL_ERROR "no SONAME, or no file of its name:\n${out}")
  endif()
  message(STATUS "SONAME ${CMAKE_MATCH_1}")

  # The public interface is exported, with the C functions under their plain
  # names, and nothing else: no detail::, no private member, no library
  # type's instantiation.
  run(${NM} -D --defined-only --demangle ${shared_library})
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(exported)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" name "${line}")
    list(APPEND exported "${name}")
  endforeach()
  set(public_regex "^(count_SubArray_Product_Less_Than_K(\\(std::span<int const, [0-9]+ul>, int\\))?|subarray_product_count|subarray_product_counter_(new|push|push_zeros|count|free)|subarray_product::RunCounter::(RunCounter\\(int\\)|RunCounter\\(subarray_product::RunCounter const&\\)|~RunCounter\\(\\)|operator=\\(subarray_product::RunCounter const&\\)|push\\(std::span<int const, [0-9]+ul>\\)|push_zeros\\(unsigned long\\)|count\\(\\) const))$")
  set(others ${exported})
  list(FILTER others EXCLUDE REGEX "${public_regex}")
  if(others)
    list(JOIN others "\n  " others)
    message(FATAL_ERROR "the shared library exports more than the public interface:\n  ${others}")
  endif()
  foreach(name count_SubArray_Product_Less_Than_K subarray_product_count
      subarray_product_counter_new subarray_product_counter_push
      subarray_product_counter_push_zeros subarray_product_counter_count
      subarray_product_counter_free)
    if(NOT name IN_LIST exported)
      message(FATAL_ERROR "${name} is not exported with C linkage:\n${out}")
    endif()
  endforeach()
  foreach(name "count_SubArray_Product_Less_Than_K(std::span" "RunCounter::RunCounter(int)"
      "RunCounter::push(std::span" "RunCounter::push_zeros(" "RunCounter::count() const")
    string(FIND "${out}" "${name}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name} is not exported:\n${out}")
    endif()
  endforeach()
  message(STATUS "the shared library exports the public interface only:\n${out}")
endif()
