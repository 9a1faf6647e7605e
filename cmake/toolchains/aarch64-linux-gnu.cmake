# 64-bit Arm (little-endian) with Debian's g++-aarch64-linux-gnu; the
# programs run under qemu-aarch64:
#   cmake --workflow --preset cross-aarch64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SUBARRAY_PRODUCT_TRIPLE aarch64-linux-gnu)
set(SUBARRAY_PRODUCT_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
