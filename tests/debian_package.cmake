# Builds the .deb with CPack and checks that it holds the installed files.
# Arguments: BUILD_DIR, WORK_DIR.

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${WORK_DIR}
  WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${out}\n${err}")
endif()
file(GLOB deb ${WORK_DIR}/*.deb)
if(NOT deb)
  message(FATAL_ERROR "no .deb made: ${out}")
endif()
execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE contents RESULT_VARIABLE rc)
foreach(path usr/bin/subarray-product usr/include/subarray-product.h
    usr/share/man/man1/subarray-product.1 pkgconfig/subarray_product.pc
    cmake/subarray_product/subarray_productConfig.cmake)
  string(FIND "${contents}" "${path}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${deb} lacks ${path}:\n${contents}")
  endif()
endforeach()
message(STATUS "${deb} holds every installed file")
