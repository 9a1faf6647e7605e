# What the three cross toolchain files share: Debian's cross compilers for
# SUBARRAY_PRODUCT_TRIPLE, which find their own headers and libraries under
# /usr/<triple> (so no --sysroot), that tree as the one root for libraries,
# headers and packages (programs stay the host's), and qemu-user with that
# tree as the emulator that runs the target's programs: for ctest, for
# gtest_discover_tests at build time, and for the end-to-end tests' wrappers.
# Included by the files next to it, which set SUBARRAY_PRODUCT_TRIPLE,
# SUBARRAY_PRODUCT_QEMU and CMAKE_SYSTEM_PROCESSOR first.

set(CMAKE_SYSTEM_NAME Linux)
set(SUBARRAY_PRODUCT_TARGET_ROOT /usr/${SUBARRAY_PRODUCT_TRIPLE})

# C as well as C++: GoogleTest's own project, built from source, enables it.
set(CMAKE_C_COMPILER ${SUBARRAY_PRODUCT_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SUBARRAY_PRODUCT_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${SUBARRAY_PRODUCT_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu runs the target's programs with -L the tree, and with the tree's lib
# first on the library path. Without that the loader looks in the host's
# /etc/ld.so.cache, and where that names a library of the target's
# architecture (libc6-i386, which libclang-rt-14-dev pulls in, lists
# /lib32/libc.so.6), qemu, finding no such file under -L, opens the host's:
# the tree's loader then runs with the host's libc, another build of it, and
# fork() never returns in the child.
find_program(SUBARRAY_PRODUCT_QEMU_PATH ${SUBARRAY_PRODUCT_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SUBARRAY_PRODUCT_QEMU_PATH} -L ${SUBARRAY_PRODUCT_TARGET_ROOT}
  -E LD_LIBRARY_PATH=${SUBARRAY_PRODUCT_TARGET_ROOT}/lib)
