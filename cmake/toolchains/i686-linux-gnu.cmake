# 32-bit x86 (32-bit pointers and size_t, and no SSE2 by default) with
# Debian's g++-i686-linux-gnu; the programs run under qemu-i386:
#   cmake --workflow --preset cross-i686
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SUBARRAY_PRODUCT_TRIPLE i686-linux-gnu)
set(SUBARRAY_PRODUCT_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
