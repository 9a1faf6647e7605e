# IBM Z, 64-bit and big-endian, with Debian's g++-s390x-linux-gnu; the
# programs run under qemu-s390x:
#   cmake --workflow --preset cross-s390x
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(SUBARRAY_PRODUCT_TRIPLE s390x-linux-gnu)
set(SUBARRAY_PRODUCT_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
