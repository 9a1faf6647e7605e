# The version is written in several files besides project(VERSION): the
# header's macros, the man page and the changelog's latest entry. Configuring
# stops if any of them says another version, so that no build goes out with
# two versions in it.

function(subarray_product_check_version)
  set(version_files
    ${PROJECT_SOURCE_DIR}/src/subarray-product.h
    ${PROJECT_SOURCE_DIR}/docs/subarray-product.1
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${version_files})

  file(STRINGS ${PROJECT_SOURCE_DIR}/src/subarray-product.h version_macros
    REGEX "^#define SUBARRAY_PRODUCT_VERSION(_MAJOR|_MINOR|_PATCH)? ")
  set(expected_MAJOR ${PROJECT_VERSION_MAJOR})
  set(expected_MINOR ${PROJECT_VERSION_MINOR})
  set(expected_PATCH ${PROJECT_VERSION_PATCH})
  math(EXPR expected
    "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
  foreach(suffix IN ITEMS _MAJOR _MINOR _PATCH "")
    if(NOT version_macros MATCHES "#define SUBARRAY_PRODUCT_VERSION${suffix} ([0-9]+)"
        OR NOT CMAKE_MATCH_1 EQUAL "${expected${suffix}}")
      message(FATAL_ERROR "src/subarray-product.h: SUBARRAY_PRODUCT_VERSION${suffix} must be "
        "${expected${suffix}} for version ${PROJECT_VERSION}")
    endif()
  endforeach()

  string(REPLACE "." "\\." version_regex ${PROJECT_VERSION})
  file(STRINGS ${PROJECT_SOURCE_DIR}/docs/subarray-product.1 man_title REGEX "^\\.TH ")
  if(NOT man_title MATCHES "\"subarray-product ${version_regex}\"")
    message(FATAL_ERROR "docs/subarray-product.1: the .TH line must name version "
      "${PROJECT_VERSION}: ${man_title}")
  endif()

  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_entries REGEX "^## ")
  list(GET changelog_entries 0 latest_entry)
  if(NOT latest_entry MATCHES "^## ${version_regex} ")
    message(FATAL_ERROR "CHANGELOG.md: the latest entry must be ${PROJECT_VERSION}: ${latest_entry}")
  endif()
endfunction()

subarray_product_check_version()
