# The Debian packages, made by `cpack` (or the `package` target) from the
# install components:
#
#   subarray-product        the program and its man page (component program)
#   libsubarray-product-dev header, static library or the shared library's
#                           link, CMake and pkg-config files (development)
#   libsubarray-product1    the shared library, in a shared build (runtime)
#
# Each package also holds what Debian asks of every package in
# /usr/share/doc/<package>: the copyright (the license, in Debian's
# machine-readable form), the Debian changelog and the upstream one. Those
# are install components of their own, left out of a plain `cmake --install`,
# and each joins its package's group: CPack makes one package per group.

set(SUBARRAY_PRODUCT_MAINTAINER "subarray-product developers <maintainers@subarray-product.org>")
set(SUBARRAY_PRODUCT_DEBIAN_REVISION 1)
set(SUBARRAY_PRODUCT_DEBIAN_VERSION ${PROJECT_VERSION}-${SUBARRAY_PRODUCT_DEBIAN_REVISION})
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The copyright file, from LICENSE: its copyright line, and its text after
# that line with each line indented and each blank line a lone ".".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) ...\" before the license text")
endif()
set(copyright_holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_text)
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${debian_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: subarray-product\n"
  "\n"
  "Files: *\n"
  "Copyright: ${copyright_holder}\n"
  "License: Expat\n"
  " ${license_text}\n")

# The Debian changelog: one entry for this package revision, dated as the
# release is in CHANGELOG.md ("## VERSION (YYYY-MM-DD)"), which holds the
# upstream changes. The weekday of that date by Sakamoto's method: the year
# counted from March (so that the leap day comes last), then each month's
# offset of its first day from the year's, plus the leap days so far.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_heading
  REGEX "^## [0-9.]+ \\([0-9]+-[0-9]+-[0-9]+\\)" LIMIT_COUNT 1)
if(NOT release_heading MATCHES "\\(([0-9]+)-0*([0-9]+)-0*([0-9]+)\\)")
  message(FATAL_ERROR "CHANGELOG.md: the latest entry has no date (YYYY-MM-DD)")
endif()
set(year ${CMAKE_MATCH_1})
set(month ${CMAKE_MATCH_2})
set(day ${CMAKE_MATCH_3})
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR month_index "${month} - 1")
list(GET month_offsets ${month_index} month_offset)
set(march_year ${year})
if(month LESS 3)
  math(EXPR march_year "${year} - 1")
endif()
math(EXPR weekday
  "(${march_year} + ${march_year} / 4 - ${march_year} / 100 + ${march_year} / 400 + ${month_offset} + ${day}) % 7")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekday_names ${weekday} weekday_name)
list(GET month_names ${month_index} month_name)
string(LENGTH "${day}" day_digits)
if(day_digits EQUAL 1)
  set(day 0${day})
endif()
file(WRITE ${debian_dir}/changelog.Debian
  "subarray-product (${SUBARRAY_PRODUCT_DEBIAN_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * Upstream release ${PROJECT_VERSION}; its changes are in changelog.gz.\n"
  "\n"
  " -- ${SUBARRAY_PRODUCT_MAINTAINER}  ${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000\n")

find_program(SUBARRAY_PRODUCT_GZIP gzip)
mark_as_advanced(SUBARRAY_PRODUCT_GZIP)
if(NOT SUBARRAY_PRODUCT_GZIP)
  message(FATAL_ERROR "the Debian packages need gzip (or configure with -DSUBARRAY_PRODUCT_PACKAGE=OFF)")
endif()
foreach(name changelog.Debian:${debian_dir}/changelog.Debian changelog:${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  string(REPLACE ":" ";" name "${name}")
  list(GET name 1 source)
  list(GET name 0 name)
  execute_process(COMMAND ${SUBARRAY_PRODUCT_GZIP} -9n --stdout ${source}
    OUTPUT_FILE ${debian_dir}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(packaged program development)
if(BUILD_SHARED_LIBS)
  list(APPEND packaged runtime)
endif()
set(package_program subarray-product)
set(package_development libsubarray-product-dev)
set(package_runtime libsubarray-product${PROJECT_VERSION_MAJOR})
foreach(component IN LISTS packaged)
  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.Debian.gz ${debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_${component}}
    COMPONENT ${component}_debian EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME subarray-product)
set(CPACK_PACKAGE_CONTACT ${SUBARRAY_PRODUCT_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SUBARRAY_PRODUCT_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE subarray-product)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis of each package is the first line of its description below,
# which CPack would otherwise put after the project's summary.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake)

set(CPACK_COMPONENTS_ALL)
foreach(component IN LISTS packaged)
  list(APPEND CPACK_COMPONENTS_ALL ${component} ${component}_debian)
  string(TOUPPER ${component} group)
  set(CPACK_COMPONENT_${group}_GROUP ${component})
  set(CPACK_COMPONENT_${group}_DEBIAN_GROUP ${component})
  set(CPACK_DEBIAN_${group}_PACKAGE_NAME ${package_${component}})
endforeach()

set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "count contiguous runs of integers whose product stays below 16
subarray-product asks how many integers follow, reads them from standard
input and prints how many contiguous runs of them keep their running product
below 16. The count is exact, also past 32 bits, and takes time linear in the
number of integers on all but contrived inputs; the numbers are counted as
they are read, so memory stays flat whatever their number.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "count runs of integers with a product below a threshold - development files
A C and C++ library that counts the contiguous runs of a list of integers
whose running product stays below a threshold: over an array, or over a
sequence that arrives in pieces without keeping it, in time linear in its
length on all but contrived inputs.
.
This package holds the header (C11 and C++20), the library to link, and the
files that let CMake's find_package and pkg-config find them.")

if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${package_runtime} (= ${SUBARRAY_PRODUCT_DEBIAN_VERSION})")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # The shlibs file (which package provides the SONAME, for dpkg-shlibdeps
  # of programs linking it), made for the one package with the library; and
  # the trigger that runs ldconfig. (CPack's own postinst and postrm also
  # call ldconfig, which lintian notes as redundant with the trigger.)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/libsubarray-product.triggers ${debian_dir}/triggers
    COPYONLY)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_dir}/triggers)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "count runs of integers with a product below a threshold - shared library
A C and C++ library that counts the contiguous runs of a list of integers
whose running product stays below a threshold: over an array, or over a
sequence that arrives in pieces without keeping it, in time linear in its
length on all but contrived inputs.
.
This package holds the shared library.")
endif()

include(CPack)
