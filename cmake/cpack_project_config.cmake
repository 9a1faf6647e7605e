# Read by cpack for each generator. The Debian packages each have a synopsis
# of their own, the first line of their description: without the project's
# summary, CPack does not put that in front of it.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
