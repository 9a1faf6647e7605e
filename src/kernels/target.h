// Which CPU family the compiler targets: each family's kernels are compiled
// only where these say so, so that no x86 or Arm header is reached on
// another target.

#ifndef SUBARRAY_PRODUCT_KERNELS_TARGET_H
#define SUBARRAY_PRODUCT_KERNELS_TARGET_H

// 64-bit x86 (the SSE2, AVX2 and AVX-512 kernels use its 64-bit
// instructions, so 32-bit x86 takes the portable code).
#if defined(__x86_64__)
#define SUBARRAY_PRODUCT_TARGET_X86_64 1
#else
#define SUBARRAY_PRODUCT_TARGET_X86_64 0
#endif

// 64-bit Arm, little-endian, where NEON (Advanced SIMD) is part of the base
// instruction set.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SUBARRAY_PRODUCT_TARGET_NEON 1
#else
#define SUBARRAY_PRODUCT_TARGET_NEON 0
#endif

#endif  // SUBARRAY_PRODUCT_KERNELS_TARGET_H
